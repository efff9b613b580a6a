// Folders that only the service's own account and administrators may change,
// for files that a privileged program writes or deletes by path.
//
// Trusted accounts. Win32: LocalSystem and the Administrators group. POSIX
// stand-in: the user this process runs as (and root).
//
// A folder or file is refused when it is a symbolic link, junction or other
// reparse point, when an account other than a trusted one owns it, or when its
// permissions let any other account change it (write, append, delete, change
// permissions or owner; POSIX: group or other write). The refusal comes
// before anything is created or deleted there, so a link planted in advance
// can never redirect the privileged program's writes.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace platform {

// Creates `dir` when it is missing, with access for the trusted accounts
// only (Win32: a protected DACL with full control for SYSTEM and
// Administrators, inherited by what is created inside; POSIX: mode 0700).
// Missing parents are created with the system's default security. An
// existing `dir` is accepted only when it passes the checks above. Failures
// of the system calls carry the system's error text.
common::Status ensure_protected_dir(const std::filesystem::path& dir);

// Deletes the entry `name` of `dir` (a folder accepted by
// ensure_protected_dir) when it exists. An entry that fails the checks above
// is refused and left in place. A deletion that the system does not carry
// out (the entry is in use, is a folder, ...) is not reported.
common::Status remove_file_in_protected_dir(const std::filesystem::path& dir, std::string_view name);

}  // namespace platform
