#include "posix/cgroup_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::posix {
namespace {

// Deeper nesting than a job's processes could sensibly make is not followed.
constexpr int kMaxGroupDepth = 16;
// Processes signalled per round; more are signalled in the rounds after.
constexpr int kSignalBatch = 256;

struct DirEntry64 {
  ino64_t ino;
  off64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

bool dot_name(const char* name) { return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')); }

// Calls `found` with the name of each folder directly inside `dir_fd` until
// it answers false. Reads from a descriptor of its own, so the caller's
// position is untouched.
template <typename F>
void for_each_subfolder(int dir_fd, F&& found) {
  const int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  alignas(8) char buf[2048];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      const auto* e = reinterpret_cast<const DirEntry64*>(buf + at);
      at += e->reclen;
      if (e->type == DT_DIR && !dot_name(e->name) && !found(e->name)) {
        ::close(fd);
        return;
      }
    }
  }
  ::close(fd);
}

bool list_group(int dir_fd, GroupPidVisitor visit, void* context, int depth) {
  const int procs = ::openat(dir_fd, "cgroup.procs", O_RDONLY | O_CLOEXEC);
  if (procs < 0) return false;
  char buf[1024];
  long value = -1;
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(procs, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] >= '0' && buf[i] <= '9') {
        value = (value < 0 ? 0 : value * 10) + (buf[i] - '0');
        if (value > 0x7fffffffL) value = 0x7fffffffL;
      } else {
        if (value > 0) visit(static_cast<pid_t>(value), context);
        value = -1;
      }
    }
  }
  if (value > 0) visit(static_cast<pid_t>(value), context);
  ::close(procs);
  if (depth >= kMaxGroupDepth) return ok;
  // A group's folder has two links more than it has groups inside it: one
  // call tells a group without any, the common case.
  struct stat folder {};
  if (::fstat(dir_fd, &folder) == 0 && folder.st_nlink <= 2) return ok;
  for_each_subfolder(dir_fd, [&](const char* name) {
    const int nested = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (nested >= 0) {
      // A nested group removed meanwhile lists nothing; that is no failure.
      if (!list_group(nested, visit, context, depth + 1) && ::faccessat(nested, "cgroup.procs", F_OK, 0) == 0) {
        ok = false;
      }
      ::close(nested);
    }
    return true;
  });
  return ok;
}

struct Listed {
  pid_t pid;
  int process;  // a descriptor of the process, -1 when there is none
  bool confirmed;
};

struct SignalRound {
  Listed entries[kSignalBatch];
  int count = 0;
};

void open_listed(pid_t pid, void* context) {
  auto* round = static_cast<SignalRound*>(context);
  if (round->count == kSignalBatch) return;
  const long fd = ::syscall(SYS_pidfd_open, pid, 0U);
  if (fd >= 0) round->entries[round->count++] = {pid, static_cast<int>(fd), false};
}

void confirm_listed(pid_t pid, void* context) {
  auto* round = static_cast<SignalRound*>(context);
  for (int i = 0; i < round->count; ++i) {
    if (round->entries[i].pid == pid) round->entries[i].confirmed = true;
  }
}

// An id read from the listing may have been let go and taken by another
// process before its descriptor was opened: only a process the group still
// lists after its descriptor was opened is signalled. If it is alive when
// signalled, it held that id all along, so it is the listed one.
void signal_listed(int dir_fd) {
  SignalRound round;
  (void)list_group(dir_fd, open_listed, &round, 0);
  if (round.count == 0) return;
  (void)list_group(dir_fd, confirm_listed, &round, 0);
  for (int i = 0; i < round.count; ++i) {
    if (round.entries[i].confirmed) ::syscall(SYS_pidfd_send_signal, round.entries[i].process, SIGKILL, nullptr, 0U);
    ::close(round.entries[i].process);
  }
}

bool remove_nested(int dir_fd, int depth) {
  if (depth >= kMaxGroupDepth) return false;
  // Removing while reading a folder may skip entries: one at a time, reading
  // afresh after each.
  for (int rounds = 0; rounds < 4096; ++rounds) {
    char name[256] = {0};
    for_each_subfolder(dir_fd, [&](const char* found) {
      std::strncpy(name, found, sizeof name - 1);
      return false;
    });
    if (name[0] == '\0') return true;
    const int nested = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (nested >= 0) {
      (void)remove_nested(nested, depth + 1);
      ::close(nested);
    }
    if (::unlinkat(dir_fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return false;
  }
  return false;
}

}  // namespace

long long monotonic_ms() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool for_each_group_process(int dir_fd, GroupPidVisitor visit, void* context) {
  return list_group(dir_fd, visit, context, 0);
}

bool group_empty(int events_fd) {
  char buf[256];
  ssize_t n;
  do {
    n = ::pread(events_fd, buf, sizeof buf - 1, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  buf[n] = '\0';
  return std::strstr(buf, "populated 0") != nullptr;
}

bool end_group(int dir_fd, long long deadline_ms) {
  const int kill = ::openat(dir_fd, "cgroup.kill", O_WRONLY | O_CLOEXEC);
  if (kill >= 0) {
    (void)!::write(kill, "1", 1);
    ::close(kill);
  }
  const int events = ::openat(dir_fd, "cgroup.events", O_RDONLY | O_CLOEXEC);
  if (events < 0) return false;
  bool empty = false;
  for (;;) {
    if ((empty = group_empty(events))) break;
    signal_listed(dir_fd);
    const long long left = deadline_ms - monotonic_ms();
    if (left <= 0) break;
    // The file reports each change of "populated"; the slice bounds a
    // change missed between reading it and waiting.
    struct pollfd p {events, POLLPRI, 0};
    (void)::poll(&p, 1, static_cast<int>(left < 20 ? left : 20));
  }
  ::close(events);
  return empty;
}

bool remove_group(int dir_fd, const char* path) {
  (void)remove_nested(dir_fd, 0);
  return ::rmdir(path) == 0 || errno == ENOENT;
}

}  // namespace platform::posix
