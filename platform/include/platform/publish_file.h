// Files that appear whole or not at all, and never over an existing one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "common/result.h"

namespace platform {

// Writes `bytes` to a new temporary file beside `path` that only its owner
// may open, flushes it to disk, then gives it the name `path` in one step
// that fails when something already has that name (POSIX: link(2); Win32:
// MoveFileExW without MOVEFILE_REPLACE_EXISTING). The temporary file is gone
// afterwards, whether the call succeeds or not. A reader therefore sees no
// file or the whole content, and of two callers racing for the same name
// exactly one succeeds. Failures carry the system's error text.
common::Status publish_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace platform
