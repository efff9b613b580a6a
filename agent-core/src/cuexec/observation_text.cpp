#include "cuexec/observation_text.h"

#include <unordered_set>

#include "cuexec/desktop_port.h"

namespace agent_core {
namespace {

constexpr std::string_view kDeltaLine =
    "DELTA (changes since the last screen you saw \xE2\x80\x94 listed lines are new/changed elements, `-eN` "
    "means element eN was removed; everything else is unchanged and still there):";

std::string generation_header(const desktop::DesktopContext& context) {
  return "ENGINE_GENERATION " + std::to_string(context.generation) + "\n";
}

void mark_seen(CuContext& context) {
  context.seen_ids.clear();
  context.seen_ids.reserve(context.context.entries.size());
  for (const desktop::ElementEntry& e : context.context.entries) context.seen_ids.push_back(e.id);
}

}  // namespace

std::string render_observation_full(CuContext& context) {
  std::string text = generation_header(context.context) + desktop_port().render_observation(context.context);
  mark_seen(context);
  return text;
}

desktop::Observation changes_since_seen(const CuContext& context) {
  desktop::Observation changes;
  std::unordered_set<std::uint32_t> seen(context.seen_ids.begin(), context.seen_ids.end());
  std::unordered_set<std::uint32_t> current;
  current.reserve(context.context.entries.size());
  for (const desktop::ElementEntry& e : context.context.entries) {
    current.insert(e.id);
    if (seen.count(e.id) != 0) {
      ++changes.unchanged;
      continue;
    }
    const desktop::UiElement& el = e.element;
    changes.added.push_back({el.name, el.role, el.source, el.rect, e.id, el.actionable});
  }
  for (std::uint32_t id : context.seen_ids) {
    if (current.count(id) == 0) changes.removed.push_back(id);
  }
  return changes;
}

std::string delta_text(const desktop::DesktopContext& context, const desktop::Observation& changes) {
  const auto repeated = desktop::index_elements(context.entries);
  std::string lines;
  for (const desktop::AddedElement& a : changes.added) {
    std::optional<std::string> code;
    if (repeated.count(desktop::element_pair_key(a.role, a.name)) != 0) {
      code = desktop::element_position_code(a.rect, context.window_rect);
    }
    if (!lines.empty()) lines.push_back('\n');
    lines += desktop::element_line(a.id, a.source, a.role, a.name, code);
  }
  if (!changes.removed.empty()) {
    if (!lines.empty()) lines.push_back('\n');
    for (std::size_t i = 0; i < changes.removed.size(); ++i) {
      if (i != 0) lines.push_back(' ');
      lines += "-e" + std::to_string(changes.removed[i]);
    }
  }
  return generation_header(context) + std::string(kDeltaLine) + "\n" + lines;
}

std::string render_observation_delta(CuContext& context) {
  if (!context.from_cache || !delta_enabled()) return render_observation_full(context);
  std::string text = delta_text(context.context, changes_since_seen(context));
  mark_seen(context);
  return text;
}

}  // namespace agent_core
