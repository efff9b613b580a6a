#include "cuexec/operations.h"

#include "common/text.h"
#include "cuexec/context_cache.h"
#include "cuexec/desktop_port.h"
#include "cuexec/fence.h"
#include "cuexec/observation_text.h"
#include "cuexec/window_choice.h"
#include "desktop/screen_text.h"

namespace agent_core {

std::string window_line(std::uint32_t pid, std::string_view image, std::string_view title) {
  std::string line = "pid:" + std::to_string(pid) + " ";
  line += image;
  for (std::size_t n = common::count_scalars(image); n < 16; ++n) line.push_back(' ');
  line.push_back(' ');
  desktop::append_screen_line_text(line, title);
  return line;
}

void run_list_windows(CuResult& result) {
  std::string text;
  bool first = true;
  for (const desktop::WindowInfo& w : scope_windows()) {
    if (!first) text.push_back('\n');
    first = false;
    text += window_line(w.pid, w.image, w.title);
  }
  result.wire = fence_screen_content(text);
  result.output = std::move(text);
}

bool observe_and_store(std::string_view label, CuContext context, CuResult& result) {
  auto observed = observe_target(label, std::move(context));
  if (!observed.ok()) {
    fail_result(result, observed.error().text);
    return false;
  }
  CuContext& ctx = observed->context;
  std::string text = render_observation_delta(ctx);
  if (auto note = desktop_port().window_identity(ctx.context)) {
    text.push_back('\n');
    text += *note;
  }
  result.wire = fence_screen_content(text);
  store_cached_context(label, std::move(ctx));
  return true;
}

void run_observe(const CuTarget& target, CuResult& result) {
  auto context = take_cached_context(target.window);
  if (!context.ok()) {
    fail_result(result, context.error().text);
    return;
  }
  observe_and_store(target.window, std::move(*context), result);
}

void run_finish(CuResult& result) { result.output = "finish"; }

bool element_generation_ok(std::string_view element, std::optional<std::uint64_t> generation,
                           std::uint64_t context_generation) {
  const bool id_form = element.size() >= 2 && element[0] == 'e' &&
                       element.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
  if (!id_form) return true;
  return generation.has_value() && *generation == context_generation;
}

std::optional<CoordinatePoint> parse_coordinate_reference(std::string_view element) {
  std::string_view t = common::trim(element);
  if (t.empty() || t[0] != '@') return std::nullopt;
  t.remove_prefix(1);
  const std::size_t comma = t.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  auto x = common::parse_i32(common::trim(t.substr(0, comma)));
  auto y = common::parse_i32(common::trim(t.substr(comma + 1)));
  if (!x || !y) return std::nullopt;
  return CoordinatePoint{*x, *y};
}

}  // namespace agent_core
