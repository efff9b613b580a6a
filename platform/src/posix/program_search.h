// Where a bare program name is found on the POSIX stand-in.
#pragma once

#include <optional>
#include <string>

namespace platform::posix {

// The path to execute for `program`: a name holding "/" as it is; otherwise
// the first executable regular file of that name in the folders of
// `path_env` (when set) and then of the caller's PATH, trying a name that ends
// in ".exe" also without that ending, so that callers written for Windows find
// the Linux programs. Empty entries (the current folder) are skipped.
std::optional<std::string> find_program(const std::string& program, const std::optional<std::string>& path_env);

}  // namespace platform::posix
