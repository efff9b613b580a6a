#include "platform/publish_file.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/hex.h"
#include "platform/random.h"
#include "posix/fd.h"

namespace platform {

namespace {

std::filesystem::path temporary_beside(const std::filesystem::path& path) {
  std::uint8_t nonce[8];
  random_bytes(nonce);
  return path.parent_path() / ("." + path.filename().string() + "." + common::hex_encode(nonce) + ".tmp");
}

common::Status write_and_sync(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return common::make_error(posix::errno_text(n < 0 ? errno : EIO));
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return common::make_error(posix::errno_text(errno));
  return common::ok_status();
}

}  // namespace

common::Status publish_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  const auto temporary = temporary_beside(path);
  posix::Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  if (fd.get() < 0) return common::make_error(posix::errno_text(errno));
  auto status = write_and_sync(fd.get(), bytes);
  if (status.ok() && ::close(fd.release()) != 0) status = common::make_error(posix::errno_text(errno));
  // link(2) never replaces its target: EEXIST when the name is taken.
  if (status.ok() && ::link(temporary.c_str(), path.c_str()) != 0) {
    status = common::make_error(posix::errno_text(errno));
  }
  fd.reset();
  (void)::unlink(temporary.c_str());
  return status;
}

}  // namespace platform
