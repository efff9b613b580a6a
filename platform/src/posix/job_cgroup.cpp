#include "posix/job_cgroup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "common/text.h"
#include "posix/proc_stat.h"

namespace platform::posix {
namespace {

// The unified hierarchy's mount point and the folder of it that is its root
// here (not "/" inside a cgroup namespace's bind mount).
struct Mount {
  std::string point;
  std::string root;
};

std::optional<Mount> unified_mount() {
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    const std::size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    std::string type;
    tail >> type;
    if (type == "cgroup2") return Mount{point, root};
  }
  return std::nullopt;
}

// This process's group in the unified hierarchy ("0::/path").
std::optional<std::string> own_cgroup(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cgroup");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("0::", 0) == 0) return line.substr(3);
  }
  return std::nullopt;
}

std::string joined(const std::string& a, const std::string& b) {
  if (a.empty() || a.back() != '/') return a + (b.empty() || b.front() == '/' ? "" : "/") + b;
  return a + (b.empty() || b.front() != '/' ? b : b.substr(1));
}

// The folder our own group is under the mount, and its path as
// /proc/<pid>/cgroup names it.
struct OwnGroup {
  std::string dir;
  std::string relative;
};

std::optional<OwnGroup> own_group() {
  std::optional<Mount> mount = unified_mount();
  std::optional<std::string> own = own_cgroup(::getpid());
  if (!mount || !own) return std::nullopt;
  std::string below = *own;
  if (mount->root != "/") {
    if (below.rfind(mount->root, 0) != 0) return std::nullopt;
    below = below.substr(mount->root.size());
  }
  return OwnGroup{joined(mount->point, below), *own};
}

constexpr std::string_view kGroupPrefix = "kx-job-";

// What tells the process `pid` is now apart from a later one with its id:
// its serial where processes have one, else its start ticks; empty when
// there is no such process.
std::string process_mark(pid_t pid) {
  Fd fd(open_process_fd(pid));
  if (fd.get() < 0) return {};
  if (auto serial = process_serial(fd.get())) return std::to_string(*serial);
  auto st = read_proc_stat(pid);
  if (!st || process_ended(fd.get())) return {};
  return "t" + std::to_string(st->start_ticks);
}

// "kx-job-<creator id>-<creator mark>-<n>": whether its creator still runs.
// Names of another form are never taken for abandoned.
bool creator_gone(std::string_view name) {
  const std::string_view rest = name.substr(kGroupPrefix.size());
  const std::size_t first = rest.find('-');
  const std::size_t second = first == std::string_view::npos ? first : rest.find('-', first + 1);
  if (second == std::string_view::npos || rest.find('-', second + 1) != std::string_view::npos) return false;
  const auto pid = common::parse_u32(rest.substr(0, first));
  const std::string_view mark = rest.substr(first + 1, second - first - 1);
  if (!pid || *pid == 0 || *pid > 0x7fffffffU || mark.empty()) return false;
  if (static_cast<pid_t>(*pid) == ::getpid()) return false;
  return process_mark(static_cast<pid_t>(*pid)) != mark;
}

bool write_kill(const std::string& dir) {
  Fd kill(::open((dir + "/cgroup.kill").c_str(), O_WRONLY | O_CLOEXEC));
  return kill.get() >= 0 && ::write(kill.get(), "1", 1) == 1;
}

}  // namespace

std::optional<JobCgroup> create_job_cgroup() {
  std::optional<OwnGroup> own = own_group();
  if (!own) return std::nullopt;
  static std::atomic<unsigned> counter{0};
  static const std::string mark = process_mark(::getpid());
  const std::string name = std::string(kGroupPrefix) + std::to_string(::getpid()) + "-" + mark + "-" +
                           std::to_string(counter++);
  JobCgroup g;
  g.dir = joined(own->dir, name);
  g.relative = joined(own->relative, name);
  if (::mkdir(g.dir.c_str(), 0755) != 0) return std::nullopt;
  g.procs = Fd(::open((g.dir + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC));
  g.kill = Fd(::open((g.dir + "/cgroup.kill").c_str(), O_WRONLY | O_CLOEXEC));
  if (g.procs.get() < 0 || g.kill.get() < 0) {
    g.procs.reset();
    g.kill.reset();
    ::rmdir(g.dir.c_str());
    return std::nullopt;
  }
  return g;
}

void remove_abandoned_job_cgroups() {
  std::optional<OwnGroup> own = own_group();
  if (!own) return;
  std::vector<std::string> abandoned;
  if (DIR* dir = ::opendir(own->dir.c_str())) {
    while (dirent* e = ::readdir(dir)) {
      const std::string_view name = e->d_name;
      if (name.rfind(kGroupPrefix, 0) == 0 && creator_gone(name)) abandoned.push_back(joined(own->dir, e->d_name));
    }
    ::closedir(dir);
  }
  for (const std::string& group : abandoned) {
    if (!write_kill(group)) continue;
    // Its processes take a moment to end; a group still busy after that is
    // tried again at the next start.
    for (int i = 0; i < 100 && ::rmdir(group.c_str()) != 0 && errno == EBUSY; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

int move_into_cgroup(const JobCgroup& group, pid_t pid) {
  const std::string text = std::to_string(pid);
  ssize_t n;
  do {
    n = ::write(group.procs.get(), text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(text.size())) return 0;
  return n < 0 ? errno : EIO;
}

std::vector<pid_t> cgroup_members(const JobCgroup& group) {
  std::vector<pid_t> pids;
  std::ifstream in(group.dir + "/cgroup.procs");
  for (std::string line; std::getline(in, line);) {
    if (auto pid = common::parse_u32(line); pid && *pid > 0 && *pid <= 0x7fffffffU) {
      pids.push_back(static_cast<pid_t>(*pid));
    }
  }
  return pids;
}

bool in_cgroup(const JobCgroup& group, pid_t pid) {
  std::optional<std::string> own = own_cgroup(pid);
  return own && *own == group.relative;
}

}  // namespace platform::posix
