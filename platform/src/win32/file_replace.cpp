#include "platform/file_replace.h"

#include "platform/new_file.h"
#include "win32/win32_util.h"

namespace platform {

common::Status move_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // No MOVEFILE_COPY_ALLOWED: a copy across volumes would leave a window in
  // which neither name holds the complete file.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return win32::last_error();
  }
  return common::ok_status();
}

common::Status write_program_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  return write_new_file(path, bytes);
}

namespace file_testing {
void fail_next(FileOp, const std::filesystem::path&, int) {}
void clear_faults() {}
}  // namespace file_testing

}  // namespace platform
