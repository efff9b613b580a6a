// Files a privileged program writes once for another program to read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "common/result.h"

namespace platform {

// Creates `path`, which must not exist yet, writes `bytes` to it and closes
// it. Nothing already at that path is reused or followed, a link included, so
// the bytes land only in a file this call made. The file takes the
// permissions its folder hands down (Win32: the inherited DACL; POSIX: mode
// 0600). A file left half-written by a failure is deleted. Failures carry the
// system's error text.
common::Status write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Creates `path` or truncates the regular file already there, and writes
// `bytes`. A link (POSIX: a symbolic link; Win32: any reparse point) at the
// path is refused and left as it is, so a report never lands where a link
// points; so is a file another account owns (trusted owners as in
// protected_dir.h) or one with more than one name, before anything in it
// changes. New files are owner-only on POSIX. Failures carry the system's
// error text.
common::Status write_report_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace platform
