#include "platform/protected_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <string>

#include "common/hex.h"
#include "platform/random.h"
#include "posix/fd.h"
#include "posix/trusted_owner.h"
#include "shared/protected_dir_refusals.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using posix::errno_text;
using posix::Fd;
using posix::trusted_owner;

std::string shown(const fs::path& p) { return p.string(); }

common::Error link_refused(const fs::path& p) { return protected_dir_refusals::link(shown(p)); }
common::Error open_refused(const fs::path& p) { return protected_dir_refusals::changeable(shown(p)); }
common::Error kind_refused(const fs::path& p) { return protected_dir_refusals::not_regular(shown(p)); }
common::Error names_refused(const fs::path& p) { return protected_dir_refusals::other_names(shown(p)); }
common::Status check_file_name(std::string_view name) { return protected_dir_refusals::check_file_name(name, "/"); }

bool others_may_write(mode_t mode) { return (mode & (S_IWGRP | S_IWOTH)) != 0; }

common::Status check_entry(const fs::path& p, const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return link_refused(p);
  if (!trusted_owner(st.st_uid) || others_may_write(st.st_mode)) return open_refused(p);
  return common::ok_status();
}

// The system's own bound on links followed in one path (ELOOP beyond it).
constexpr int kMaxLinksFollowed = 40;

// A folder in which a name is looked up on the way to the entry: whoever may
// change it may rename what it holds away and put a link in its place
// between a check and a use by path (the programs a privileged caller runs
// on the folder take paths). A folder others may write is safe only with the
// sticky bit, which keeps their hands off the entries they do not own.
common::Status check_holder(const fs::path& holder) {
  struct stat st {};
  if (::stat(holder.c_str(), &st) != 0) return common::make_error(errno_text(errno));
  const bool shared = others_may_write(st.st_mode) && (st.st_mode & S_ISVTX) == 0;
  if (!trusted_owner(st.st_uid) || shared) return open_refused(holder);
  return common::ok_status();
}

// The folders that hold `dir`, walked as the system walks its path: each
// link on the way is followed, so the folders checked are those that hold
// the target, and the folder that holds the link is checked too, since
// whoever may change it may swap the link. A link another account owns is
// refused (in a sticky folder its owner may still replace it).
common::Status check_holders(const fs::path& dir) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(dir, ec);
  if (ec) return common::make_error(os_error_text(ec));
  std::deque<fs::path> ahead(std::next(absolute.begin()), absolute.end());
  if (!ahead.empty()) ahead.pop_back();  // the entry itself; its own checks follow
  fs::path holder = absolute.root_path();
  int links = 0;
  while (!ahead.empty()) {
    const fs::path part = ahead.front();
    ahead.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      holder = holder.parent_path();
      continue;
    }
    if (auto s = check_holder(holder); !s.ok()) return s;
    const fs::path next = holder / part;
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) return common::make_error(errno_text(errno));
    if (!S_ISLNK(st.st_mode)) {
      holder = next;
      continue;
    }
    if (!trusted_owner(st.st_uid)) return open_refused(next);
    if (++links > kMaxLinksFollowed) return common::make_error(errno_text(ELOOP));
    const fs::path target = fs::read_symlink(next, ec);
    if (ec) return common::make_error(os_error_text(ec));
    const fs::path inside = target.relative_path();
    ahead.insert(ahead.begin(), inside.begin(), inside.end());
    if (target.is_absolute()) holder = target.root_path();
  }
  return check_holder(holder);
}

// The folder itself, opened without following a link in its last component,
// so that what is checked is what is used.
common::Result<Fd> open_checked_dir(const fs::path& dir) {
  if (auto s = check_holders(dir); !s.ok()) return std::move(s).error();
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return common::make_error(errno_text(errno));
  if (S_ISLNK(st.st_mode)) return link_refused(dir);
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return common::make_error(errno_text(errno));
  if (::fstat(fd.get(), &st) != 0) return common::make_error(errno_text(errno));
  if (auto s = check_entry(dir, st); !s.ok()) return std::move(s).error();
  return fd;
}

}  // namespace

common::Status ensure_protected_dir(const fs::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (ec) return common::make_error(os_error_text(ec));
  if (auto s = check_holders(dir); !s.ok()) return s;
  bool created = ::mkdir(dir.c_str(), 0700) == 0;
  if (!created && errno != EEXIST) return common::make_error(errno_text(errno));
  auto fd = open_checked_dir(dir);
  if (!fd.ok()) return std::move(fd).error();
  // The creation mask may have taken bits away, never added any; a new
  // folder gets exactly owner-only access.
  if (created && ::fchmod(fd->get(), 0700) != 0) return common::make_error(errno_text(errno));
  return common::ok_status();
}

common::Status check_protected_holders(const fs::path& dir) { return check_holders(dir); }

common::Result<std::optional<fs::path>> reclaim_protected_dir(const fs::path& dir) {
  std::optional<fs::path> moved;
  for (int attempt = 0;; ++attempt) {
    common::Status made = ensure_protected_dir(dir);
    if (made.ok()) return moved;
    if (attempt == protected_dir_refusals::kReclaimAttempts) return std::move(made).error();
    // A holder that fails is the administrator's to mend, as in ensure.
    if (auto s = check_holders(dir); !s.ok()) return std::move(s).error();
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile: make it again
      return common::make_error(errno_text(errno));
    }
    if (S_ISDIR(st.st_mode) && check_entry(dir, st).ok()) return std::move(made).error();
    // rename() takes the entry itself, a link included, never its target.
    const fs::path aside = protected_dir_refusals::moved_aside_name(dir);
    if (::rename(dir.c_str(), aside.c_str()) != 0) return common::make_error(errno_text(errno));
    moved = aside;
  }
}

common::Status remove_file_in_protected_dir(const fs::path& dir, std::string_view name) {
  if (auto s = check_file_name(name); !s.ok()) return s;
  auto dfd = open_checked_dir(dir);
  if (!dfd.ok()) return std::move(dfd).error();
  const std::string entry(name);
  struct stat st {};
  if (::fstatat(dfd->get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return common::ok_status();
  if (auto s = check_entry(dir / entry, st); !s.ok()) return s;
  (void)::unlinkat(dfd->get(), entry.c_str(), 0);
  return common::ok_status();
}

void HeldFile::Close::operator()(std::intptr_t handle) const { ::close(static_cast<int>(handle)); }

common::Result<std::uint64_t> HeldFile::size() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_.get()), &st) != 0) return common::make_error(errno_text(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

common::Result<std::size_t> HeldFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  for (;;) {
    ssize_t n = ::pread(static_cast<int>(handle_.get()), out.data(), out.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return common::make_error(errno_text(errno));
  }
}

common::Result<HeldFile> open_file_in_protected_dir(const fs::path& dir, std::string_view name) {
  if (auto s = check_file_name(name); !s.ok()) return std::move(s).error();
  auto dfd = open_checked_dir(dir);
  if (!dfd.ok()) return std::move(dfd).error();
  const std::string entry(name);
  const fs::path shown_path = dir / entry;
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
  Fd fd(::openat(dfd->get(), entry.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
  if (fd.get() < 0) return errno == ELOOP ? link_refused(shown_path) : common::make_error(errno_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return common::make_error(errno_text(errno));
  if (!S_ISREG(st.st_mode)) return kind_refused(shown_path);
  if (auto s = check_entry(shown_path, st); !s.ok()) return std::move(s).error();
  if (st.st_nlink != 1) return names_refused(shown_path);
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return common::make_error(errno_text(errno));
  return HeldFile(fd.release());
}

}  // namespace platform
