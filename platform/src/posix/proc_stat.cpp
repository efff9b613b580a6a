#include "posix/proc_stat.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace platform::posix {
namespace {

// 1601-01-01 to 1970-01-01 in 100-nanosecond intervals.
constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;

std::uint64_t boot_time_seconds() {
  static std::once_flag once;
  static std::uint64_t btime = 0;
  std::call_once(once, [] {
    if (std::FILE* f = std::fopen("/proc/stat", "re")) {
      char line[256];
      while (std::fgets(line, sizeof line, f)) {
        unsigned long long v = 0;
        if (std::sscanf(line, "btime %llu", &v) == 1) {
          btime = v;
          break;
        }
      }
      std::fclose(f);
    }
  });
  return btime;
}

// 100-nanosecond intervals per clock tick of /proc's start times.
std::uint64_t filetime_per_tick() {
  static const std::uint64_t per_tick = [] {
    const long hz = ::sysconf(_SC_CLK_TCK);
    return 10000000ULL / static_cast<std::uint64_t>(hz > 0 ? hz : 100);
  }();
  return per_tick;
}

// The process file system's magic number (pidfs).
constexpr std::uint64_t kProcessFsMagic = 0x50494446;

}  // namespace

std::optional<ProcStat> read_proc_stat(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buf[1024];
  std::size_t len = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf + len, sizeof buf - 1 - len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    len += static_cast<std::size_t>(n);
    if (len == sizeof buf - 1) break;
  }
  ::close(fd);
  buf[len] = '\0';
  // The command name sits between parentheses and may hold anything, ")"
  // included: the fields start after the last one.
  char* close_paren = std::strrchr(buf, ')');
  if (close_paren == nullptr) return std::nullopt;
  ProcStat st;
  st.pid = pid;
  char state = 0;
  int ppid = 0;
  int pgrp = 0;
  unsigned long long start = 0;
  // Fields 3 to 22 of proc(5): state ppid pgrp session tty_nr tpgid flags
  // minflt cminflt majflt cmajflt utime stime cutime cstime priority nice
  // num_threads itrealvalue starttime.
  int got = std::sscanf(close_paren + 1,
                        " %c %d %d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                        &state, &ppid, &pgrp, &start);
  if (got != 4) return std::nullopt;
  st.state = state;
  st.ppid = ppid;
  st.pgrp = pgrp;
  st.start_ticks = start;
  return st;
}

namespace {

// Ids, one after the other separated by blanks, as a children file lists them.
bool read_children_file(const char* file, void (*visit)(pid_t child, void* context), void* context) {
  const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1024];
  long value = -1;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] >= '0' && buf[i] <= '9') {
        value = (value < 0 ? 0 : value * 10) + (buf[i] - '0');
      } else {
        if (value > 0 && value <= 0x7fffffffL) visit(static_cast<pid_t>(value), context);
        value = -1;
      }
    }
  }
  if (value > 0 && value <= 0x7fffffffL) visit(static_cast<pid_t>(value), context);
  ::close(fd);
  return true;
}

}  // namespace

bool for_each_child(pid_t pid, void (*visit)(pid_t child, void* context), void* context) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/task", static_cast<int>(pid));
  DIR* tasks = ::opendir(path);
  if (tasks == nullptr) return false;
  bool listed = false;
  while (dirent* e = ::readdir(tasks)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    char file[320];
    std::snprintf(file, sizeof file, "/proc/%d/task/%s/children", static_cast<int>(pid), e->d_name);
    listed = read_children_file(file, visit, context) || listed;
  }
  ::closedir(tasks);
  return listed;
}

bool for_each_adopted_child(void (*visit)(pid_t child, void* context), void* context) {
  const pid_t self = ::getpid();
  char file[96];
  std::snprintf(file, sizeof file, "/proc/%d/task/%d/children", static_cast<int>(self), static_cast<int>(self));
  struct Counted {
    void (*visit)(pid_t, void*);
    void* context;
    bool any = false;
  } counted{visit, context};
  auto note = [](pid_t child, void* c) {
    auto* on = static_cast<Counted*>(c);
    on->any = true;
    on->visit(child, on->context);
  };
  if (read_children_file(file, note, &counted)) {
    // A main thread that has ended hands its children to the other threads:
    // a list with children shows it runs; an empty one is asked about.
    if (counted.any) return true;
    if (auto own = read_proc_stat(self); own && own->alive()) return true;
  }
  return for_each_child(self, visit, context);
}

FileTimeValue start_ticks_to_filetime(std::uint64_t ticks) {
  return kUnixEpochAsFileTime + boot_time_seconds() * 10000000ULL + ticks * filetime_per_tick();
}

int open_process_fd(pid_t pid) {
  // PIDFD_NONBLOCK is not asked for: the descriptor is only polled.
  const long fd = ::syscall(SYS_pidfd_open, pid, 0U);
  return fd < 0 ? -1 : static_cast<int>(fd);
}

bool process_ended(int pidfd) { return wait_process_end(pidfd, std::chrono::steady_clock::time_point()); }

bool wait_process_end(int pidfd, std::chrono::steady_clock::time_point until) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    struct pollfd p {pidfd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (n < 0 && errno == EINTR) continue;
    // Readable once it has ended; an error reads as ended too.
    return n != 0;
  }
}

std::optional<std::uint64_t> process_serial(int pidfd) {
  struct statfs fs {};
  struct stat st {};
  if (::fstatfs(pidfd, &fs) != 0 || static_cast<std::uint64_t>(fs.f_type) != kProcessFsMagic) return std::nullopt;
  if (::fstat(pidfd, &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_ino);
}

FileTimeValue creation_filetime(std::uint64_t start_ticks, std::optional<std::uint64_t> serial) {
  const FileTimeValue start = start_ticks_to_filetime(start_ticks);
  return serial ? start + *serial % filetime_per_tick() : start;
}

}  // namespace platform::posix
