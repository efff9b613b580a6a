#include "platform/new_file.h"

#include <fcntl.h>
#include <unistd.h>

#include "posix/fd.h"

namespace platform {

common::Status write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  posix::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
  if (fd.get() < 0) return common::make_error(posix::errno_text(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      fd.reset();
      (void)::unlink(path.c_str());
      return common::make_error(posix::errno_text(err));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd.release()) != 0) {
    const int err = errno;
    (void)::unlink(path.c_str());
    return common::make_error(posix::errno_text(err));
  }
  return common::ok_status();
}

}  // namespace platform
