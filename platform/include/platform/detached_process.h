// Starting a program that outlives the caller's interest in it: nothing of
// it is kept, waited for or read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace platform {

// Starts `program` (a bare name or a path) with `args`, each passed as one
// argument, in the caller's environment and current folder, with standard
// input, output and error connected to the null device and no other handle
// inherited. Win32: DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP; a bare name
// is looked for in the system folder, then the Windows folder, then PATH (".exe"
// appended when it has no extension), never in the current folder. POSIX: a
// session of its own; a bare name is looked for in PATH, a name ending in
// ".exe" also without it. The process and thread handles are closed at once.
// Failures carry the system's error text ("program not found" when the name
// was found nowhere).
common::Status start_detached(std::string_view program, const std::vector<std::string>& args);

}  // namespace platform
