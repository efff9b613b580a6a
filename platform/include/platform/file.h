// Reading files and pipes through owned handles, and files read while nobody
// else may change them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "common/result.h"

namespace platform {

// A file or the read end of a pipe, read sequentially. Owns its handle (a
// file descriptor or a HANDLE); closes it when destroyed.
class ReadStream {
 public:
  ReadStream() = default;
  explicit ReadStream(std::intptr_t handle) : handle_(handle) {}
  ~ReadStream();
  ReadStream(ReadStream&& other) noexcept : handle_(other.release()) {}
  ReadStream& operator=(ReadStream&& other) noexcept;
  ReadStream(const ReadStream&) = delete;
  ReadStream& operator=(const ReadStream&) = delete;

  // Blocks until bytes arrive; up to out.size() of them. 0 at the end of a
  // file, or once every writer of a pipe has closed its end.
  common::Result<std::size_t> read(std::span<std::uint8_t> out);
  bool valid() const { return handle_ != kInvalid; }

 private:
  static constexpr std::intptr_t kInvalid = -1;
  std::intptr_t release() {
    std::intptr_t h = handle_;
    handle_ = kInvalid;
    return h;
  }
  std::intptr_t handle_ = kInvalid;
};

// Opens an existing regular file for reading so that what is read is what
// stays there. Win32: others may read it but neither write nor delete or
// rename it while it is open (share mode FILE_SHARE_READ only). POSIX, where
// no such share mode exists: the last component must not be a symbolic link
// and the file must be a regular file, so that a link or a pipe swapped in
// cannot redirect or stall the reader. Failures carry the system's error text.
common::Result<ReadStream> open_file_denying_writes(const std::filesystem::path& path);

}  // namespace platform
