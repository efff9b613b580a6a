// How platform code that cannot go on ends the process.
#pragma once

#include <string>

namespace platform::detail {

// Writes `line` on standard error through the log queue, after the lines
// before it (waiting at most a second for a stream nobody reads), then aborts.
[[noreturn]] void abort_with_line(std::string line);

}  // namespace platform::detail
