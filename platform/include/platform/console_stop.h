// A program run in the foreground asked to end: Ctrl+C and its kin.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/result.h"

namespace platform {

// From now on the first request to end this program sets `flag` instead of
// ending it, so that the program can finish in order; a second request ends
// it at once. POSIX: SIGINT and SIGTERM. Windows: Ctrl+C, Ctrl+Break and the
// console's closing (which the system follows with the process's end within
// a few seconds). `flag` must live until the process ends. Once per process.
common::Status catch_console_stop(std::atomic<std::uint8_t>& flag);

}  // namespace platform
