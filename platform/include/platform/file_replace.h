// Swapping an installed program's file: moving the old one aside, writing the
// new one, moving the old one back. Failures carry the system's error text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "common/result.h"

namespace platform {

// Renames `from` to `to` on the same volume, replacing a file already at `to`
// in one step (Win32: MoveFileExW with MOVEFILE_REPLACE_EXISTING and
// MOVEFILE_WRITE_THROUGH, no copy; POSIX: rename), so that `to` never goes
// missing on the way.
common::Status move_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// write_new_file of new_file.h: `path` must be free, nothing there is
// followed, a half-written file is deleted.
common::Status write_program_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Test-only faults of the POSIX stand-in: a swap must be seen failing at each
// step, which a test running as root cannot otherwise provoke. They do
// nothing on Windows.
namespace file_testing {
enum class FileOp { Move, Write };
// The next `op` on `path` (a move's source) fails with the errno value
// `code`, once.
void fail_next(FileOp op, const std::filesystem::path& path, int code);
void clear_faults();
}  // namespace file_testing

}  // namespace platform
