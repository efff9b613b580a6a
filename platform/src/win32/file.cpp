#include "platform/file.h"

#include "win32_util.h"

namespace platform {

ReadStream::~ReadStream() {
  if (handle_ != kInvalid) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

ReadStream& ReadStream::operator=(ReadStream&& other) noexcept {
  if (this != &other) {
    if (handle_ != kInvalid) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = other.release();
  }
  return *this;
}

common::Result<std::size_t> ReadStream::read(std::span<std::uint8_t> out) {
  return win32::read_handle(reinterpret_cast<HANDLE>(handle_), out);
}

common::Result<ReadStream> open_file_denying_writes(const std::filesystem::path& path) {
  win32::Handle h(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!h.valid()) return win32::last_error();
  if (GetFileType(h.get()) != FILE_TYPE_DISK) return common::make_error("not a regular file");
  return ReadStream(reinterpret_cast<std::intptr_t>(h.release()));
}

}  // namespace platform
