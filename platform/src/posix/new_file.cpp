#include "platform/new_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "posix/fd.h"
#include "posix/trusted_owner.h"
#include "shared/protected_dir_refusals.h"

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

common::Status write_report_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // O_NONBLOCK: a FIFO planted at the path must not stall the open.
  posix::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
  if (fd.get() < 0) return common::make_error(posix::errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return common::make_error(posix::errno_text(errno));
  if (!S_ISREG(st.st_mode)) return common::make_error(posix::errno_text(EINVAL));
  // Another account's file, or one with a name elsewhere, would carry the
  // report to whoever owns or reaches it.
  if (!posix::trusted_owner(st.st_uid)) return protected_dir_refusals::changeable(path.string());
  if (st.st_nlink != 1) return protected_dir_refusals::other_names(path.string());
  if (::ftruncate(fd.get(), 0) != 0) return common::make_error(posix::errno_text(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return common::make_error(posix::errno_text(n < 0 ? errno : EIO));
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd.release()) != 0) return common::make_error(posix::errno_text(errno));
  return common::ok_status();
}

}  // namespace platform
