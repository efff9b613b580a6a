#include "desktop/lookup.h"

#include <vector>

#include "common/clock.h"
#include "common/text.h"
#include "desktop/element_match.h"
#include "desktop/lower_case.h"
#include "desktop/observation.h"
#include "desktop/screen_text.h"
#include "pause.h"
#include "platform/uia.h"

namespace desktop {
namespace {

using std::chrono::milliseconds;

// The first actionable entry that passes `matches`, else the first that does.
template <typename Match>
const ElementEntry* prefer_actionable(const std::vector<ElementEntry>& entries, Match matches) {
  const ElementEntry* first = nullptr;
  for (const ElementEntry& entry : entries) {
    if (!matches(entry)) continue;
    if (entry.element.actionable) return &entry;
    if (first == nullptr) first = &entry;
  }
  return first;
}

bool usable(const UiElement& element) {
  if (element.rect.w <= 0 || element.rect.h <= 0) return false;
  if (!element.uia_element) return true;
  common::Result<bool> offscreen = platform::uia_current_is_offscreen(*element.uia_element);
  if (offscreen.ok() && *offscreen) return false;
  common::Result<bool> enabled = platform::uia_current_is_enabled(*element.uia_element);
  return !enabled.ok() || *enabled;
}

}  // namespace

const ElementEntry* resolve_element_reference(const DesktopContext& context, std::string_view reference) {
  const std::vector<ElementEntry>& entries = context.entries;
  if (std::optional<std::uint32_t> id = parse_element_id(reference)) {
    for (const ElementEntry& entry : entries) {
      if (entry.id == *id) return &entry;
    }
    return nullptr;
  }
  if (const ElementEntry* exact =
          prefer_actionable(entries, [&](const ElementEntry& e) { return e.element.name == reference; })) {
    return exact;
  }
  if (const ElementEntry* part = prefer_actionable(
          entries, [&](const ElementEntry& e) { return e.element.name.find(reference) != std::string::npos; })) {
    return part;
  }
  MatchScorer scorer(unicode_lower(reference));
  const ElementEntry* best = nullptr;
  float best_score = 0.0f;
  for (const ElementEntry& entry : entries) {
    if (!entry.element.actionable || common::trim(entry.element.name).empty()) continue;
    float score = scorer.score(unicode_lower(entry.element.name), true);
    if (score < 0.72f) continue;
    if (best == nullptr || score > best_score) {
      best = &entry;
      best_score = score;
    }
  }
  return best;
}

std::optional<std::uint32_t> wait_for_element(DesktopContext& context, std::string_view reference,
                                              milliseconds limit) {
  const common::MonoTime start = common::mono_now();
  milliseconds pause(60);
  for (;;) {
    (void)observe_window(context);
    const ElementEntry* chosen = resolve_element_reference(context, reference);
    if (chosen != nullptr && usable(chosen->element)) return chosen->id;
    if (context.abort->load()) return std::nullopt;
    if (common::mono_now() - start >= limit) return std::nullopt;
    pause_for(pause);
    pause = std::min(pause * 2, milliseconds(400));
  }
}

std::string closest_match_hint(const DesktopContext& context, std::string_view reference) {
  common::Result<std::string> name = platform::uia_current_name(context.root);
  std::string label = name.ok() ? *name : std::string();
  std::string hint;
  if (parse_element_id(reference)) {
    hint = id_match_hint(reference, label, context.entries.size());
  } else {
    std::vector<HintCandidate> candidates;
    candidates.reserve(context.entries.size());
    for (const ElementEntry& entry : context.entries) {
      candidates.push_back({entry.element.name, entry.element.role, entry.element.actionable});
    }
    hint = name_match_hint(reference, label, context.entries.size(), candidates);
  }
  return screen_line_text(hint);
}

}  // namespace desktop
