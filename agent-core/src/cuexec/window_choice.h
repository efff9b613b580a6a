// The windows of the installer scope and the choice of one by its label.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "desktop/desktop_context.h"
#include "desktop/windows.h"

namespace agent_core {

inline constexpr std::string_view kOutsideScopeText =
    "installer broker refused a window outside the installer process tree";

// The visible top-level windows whose processes are in the installer's job,
// in enumeration order. Without a job there are none.
std::vector<desktop::WindowInfo> scope_windows();

// A window label as the choice reads it: trimmed; "pid:" and a number select
// by process id; otherwise the trimmed label with A-Z lowered is searched for
// in titles and image names.
struct ParsedLabel {
  bool pid_mode = false;
  std::uint32_t pid = 0;
  std::string match_text;
};
ParsedLabel parse_window_label(std::string_view label);

bool window_matches_label(bool pid_mode, std::uint32_t pid, std::string_view match_text,
                          const desktop::WindowInfo& window);

// The largest matching window of the scope (the last of equals), opened as a
// new context; the refusal text when none matches, the automation's error
// text when the context cannot be built.
common::Result<desktop::DesktopContext> resolve_target_window(std::string_view label);

}  // namespace agent_core
