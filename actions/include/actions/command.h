// The command runner: one child program, no window, a wall-clock time-out,
// both output streams captured with a cap, reduced to two texts and a flag.
// Every failure (start, time-out, rejected exit code) ends up in the returned
// record; nothing is thrown or logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace actions {

// The result of every run. The field names carry a suffix because stdout and
// stderr are macros of the C library.
struct CommandOutcome {
  std::string stdout_text;  // decoded, trimmed, with its truncation note if any
  std::string stderr_text;  // the same, and the runner's own failure messages
  bool ok = false;          // ended by itself with an accepted exit code
};

inline constexpr std::size_t kCommandReadBytes = 8192;
inline constexpr std::size_t kCommandKeptBytes = 65536;
inline constexpr std::uint64_t kDefaultCommandTimeoutSecs = 55;

// Runs `program` (a bare name found by the program search, or a path) with
// `args`, each passed as one argument. `extra_path_dirs` go in front of PATH
// for this child only (and are searched first for a bare name). A time-out
// ends the child and everything it started.
CommandOutcome run_command(std::string_view program, const std::vector<std::string>& args,
                           std::uint64_t timeout_secs, const std::vector<std::int32_t>& accepted_exit_codes,
                           const std::vector<std::string>& extra_path_dirs);

CommandOutcome run_command_accepting(std::string_view program, const std::vector<std::string>& args,
                                     std::uint64_t timeout_secs,
                                     const std::vector<std::int32_t>& accepted_exit_codes);
// Exit code 0 only.
CommandOutcome run_command_timed(std::string_view program, const std::vector<std::string>& args,
                                 std::uint64_t timeout_secs);
// command_timeout_secs(), exit code 0 only.
CommandOutcome run_command_default_timeout(std::string_view program, const std::vector<std::string>& args);

// AGENT_CMD_TIMEOUT_SECS, read anew on every call: an optional "+" and
// decimal digits, nothing else, not zero, within 64 bits; 55 otherwise.
std::uint64_t command_timeout_secs();

namespace broker {

// The installer broker's runner: no PATH step, and only exit code 0 counts.
CommandOutcome run_command(std::string_view program, const std::vector<std::string>& args,
                           std::uint64_t timeout_secs);

// How a child the caller judges by its exit code ended: by itself (its code),
// ended with its whole tree by the time-out, or never started or could not be
// waited for (the system's error text).
struct RunEnd {
  enum class Kind { Exited, TimedOut, NotStarted };
  Kind kind = Kind::NotStarted;
  std::int32_t exit_code = 0;
  std::string error_text;
};
RunEnd run_to_end(std::string_view program, const std::vector<std::string>& args, std::uint64_t timeout_secs);

}  // namespace broker

}  // namespace actions
