#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "posix/fd.h"

namespace platform {

ReadStream::~ReadStream() {
  if (handle_ != kInvalid) ::close(static_cast<int>(handle_));
}

ReadStream& ReadStream::operator=(ReadStream&& other) noexcept {
  if (this != &other) {
    if (handle_ != kInvalid) ::close(static_cast<int>(handle_));
    handle_ = other.release();
  }
  return *this;
}

common::Result<std::size_t> ReadStream::read(std::span<std::uint8_t> out) {
  return posix::read_fd(static_cast<int>(handle_), out);
}

common::Result<ReadStream> open_file_denying_writes(const std::filesystem::path& path) {
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
  posix::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return common::make_error(posix::errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return common::make_error(posix::errno_text(errno));
  if (!S_ISREG(st.st_mode)) return common::make_error("not a regular file");
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return common::make_error(posix::errno_text(errno));
  }
  return ReadStream(fd.release());
}

}  // namespace platform
