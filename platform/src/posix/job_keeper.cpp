#include "posix/job_keeper.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "posix/cgroup_tree.h"

namespace platform::posix {
namespace {

// The creator has normally ended the group already; this bounds the wait for
// the processes of one whose creator died.
constexpr long long kKeeperEndMs = 2000;

void close_all_except(int a, int b) {
  int keep[2] = {std::min(a, b), std::max(a, b)};
  unsigned from = 0;
  for (int fd : keep) {
    if (fd < 0) continue;
    if (static_cast<unsigned>(fd) > from) ::syscall(SYS_close_range, from, static_cast<unsigned>(fd - 1), 0U);
    from = static_cast<unsigned>(fd) + 1;
  }
  ::syscall(SYS_close_range, from, ~0U, 0U);
}

bool ended(int process_fd) {
  struct pollfd p {process_fd, POLLIN, 0};
  return ::poll(&p, 1, 0) != 0;
}

// Reads one value and the descriptor that came with it (-1 for none).
ssize_t receive(int channel, std::int32_t& value, int& process_fd) {
  process_fd = -1;
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  struct iovec io {&value, sizeof value};
  struct msghdr msg {};
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = ::recvmsg(channel, &msg, MSG_WAITALL | MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) std::memcpy(&process_fd, CMSG_DATA(c), sizeof(int));
  }
  return n;
}

// A process group is known by its id alone. While its first process lives,
// or while any of its processes does, that id is the group's; a live process
// that holds the id when the first one has ended is another's, and so is the
// group under that id.
bool group_id_still_ours(std::int32_t pgid, int leader_fd) {
  if (leader_fd < 0 || !ended(leader_fd)) return true;
  const long holder = ::syscall(SYS_pidfd_open, pgid, 0U);
  if (holder < 0) return true;
  const bool stranger = !ended(static_cast<int>(holder));
  ::close(static_cast<int>(holder));
  return !stranger;
}

}  // namespace

[[noreturn]] void keeper_main(int channel, int group_fd, const char* group_path) {
  // Out of the caller's process group and deaf to the terminal's signals, so
  // a Ctrl+C that ends the caller is what ends the job, not the keeper.
  ::setpgid(0, 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE}) ::sigaction(sig, &ignore, nullptr);
  close_all_except(channel, group_fd);
  std::int32_t pgid = 0;
  int leader = -1;
  for (;;) {
    std::int32_t v = 0;
    int process_fd = -1;
    if (receive(channel, v, process_fd) != static_cast<ssize_t>(sizeof v)) {
      if (process_fd >= 0) ::close(process_fd);
      break;  // the last handle is gone
    }
    if (v == kKeeperDropCgroup) {
      if (group_fd >= 0) ::close(group_fd);
      group_fd = -1;
      continue;
    }
    if (process_fd >= 0 || v == kKeeperForgetGroup) {
      if (leader >= 0) ::close(leader);
      leader = process_fd;
    }
    pgid = v;
  }
  if (group_fd >= 0) {
    if (end_group(group_fd, monotonic_ms() + kKeeperEndMs)) (void)remove_group(group_fd, group_path);
  } else if (pgid > 0 && group_id_still_ours(pgid, leader)) {
    ::kill(-pgid, SIGKILL);
  }
  ::_exit(0);
}

bool tell_keeper(int channel, std::int32_t value, int process_fd) {
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  struct iovec io {&value, sizeof value};
  struct msghdr msg {};
  msg.msg_iov = &io;
  msg.msg_iovlen = 1;
  if (process_fd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &process_fd, sizeof(int));
  }
  ssize_t n;
  do {
    n = ::sendmsg(channel, &msg, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof value)) return true;
  if (n >= 0) errno = EPIPE;
  return false;
}

}  // namespace platform::posix
