#include "cuexec/window_choice.h"

#include "common/text.h"
#include "cuexec/desktop_port.h"
#include "platform/job.h"

namespace agent_core {

std::vector<desktop::WindowInfo> scope_windows() {
  std::vector<desktop::WindowInfo> kept;
  for (desktop::WindowInfo& w : desktop_port().enumerate_windows()) {
    // Read afresh for every window; with no job at all nothing belongs to the
    // scope (a null job would ask about any job).
    const platform::JobHandle job = platform::installer_job();
    if (job == 0) continue;
    auto process = platform::open_process_query_limited(w.pid);
    if (!process.ok()) continue;
    auto in_job = platform::process_in_job(*process, job);
    if (in_job.ok() && *in_job) kept.push_back(std::move(w));
  }
  return kept;
}

ParsedLabel parse_window_label(std::string_view label) {
  const std::string_view trimmed = common::trim(label);
  ParsedLabel parsed;
  if (trimmed.substr(0, 4) == "pid:") {
    // The first word after the prefix; white space is Unicode white space.
    std::string_view rest = common::trim_start(trimmed.substr(4));
    std::size_t end = 0;
    while (end < rest.size()) {
      common::Utf8Step step = common::decode_utf8_step(rest.substr(end));
      if (step.valid && common::is_unicode_white_space(step.scalar)) break;
      end += step.length;
    }
    if (auto pid = common::parse_u32(rest.substr(0, end))) {
      parsed.pid_mode = true;
      parsed.pid = *pid;
    }
  }
  parsed.match_text = common::ascii_lower(trimmed);
  return parsed;
}

bool window_matches_label(bool pid_mode, std::uint32_t pid, std::string_view match_text,
                          const desktop::WindowInfo& window) {
  if (pid_mode) return window.pid == pid;
  if (common::ascii_lower(window.title).find(match_text) != std::string::npos) return true;
  return common::ascii_lower(window.image).find(match_text) != std::string::npos;
}

common::Result<desktop::DesktopContext> resolve_target_window(std::string_view label) {
  const std::vector<desktop::WindowInfo> candidates = scope_windows();
  const ParsedLabel parsed = parse_window_label(label);
  const desktop::WindowInfo* chosen = nullptr;
  std::int64_t best_area = 0;
  for (const desktop::WindowInfo& w : candidates) {
    if (!window_matches_label(parsed.pid_mode, parsed.pid, parsed.match_text, w)) continue;
    const std::int64_t area = std::int64_t{w.rect.w} * std::int64_t{w.rect.h};
    if (chosen == nullptr || area >= best_area) {
      chosen = &w;
      best_area = area;
    }
  }
  if (chosen == nullptr) return common::make_error(std::string(kOutsideScopeText));
  return desktop_port().open_desktop_context(chosen->hwnd);
}

}  // namespace agent_core
