// The runner's core, with the exit code kept for callers inside the library
// that must tell a program's own failure codes apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/command.h"
#include "common/clock.h"

namespace actions::detail {

struct ChildRun {
  CommandOutcome outcome;
  std::optional<std::int32_t> exit_code;  // set when the child ended by itself
  bool timed_out = false;
  std::string system_error;  // why it could not be started or waited for
};

// `path_env`: the child's PATH when set (see platform::ChildStart).
ChildRun run_child(std::string_view program, const std::vector<std::string>& args, std::uint64_t timeout_secs,
                   const std::vector<std::int32_t>& accepted_exit_codes, std::optional<std::string> path_env);

// now + seconds on the monotonic clock; nullopt ("no deadline") when that
// cannot be represented.
std::optional<common::MonoTime> deadline_after(std::uint64_t seconds);

}  // namespace actions::detail
