#include "posix/job_cgroup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "common/text.h"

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

}  // namespace

std::optional<JobCgroup> create_job_cgroup() {
  std::optional<Mount> mount = unified_mount();
  std::optional<std::string> own = own_cgroup(::getpid());
  if (!mount || !own) return std::nullopt;
  // Our own group as seen through the mount.
  std::string below = *own;
  if (mount->root != "/") {
    if (below.rfind(mount->root, 0) != 0) return std::nullopt;
    below = below.substr(mount->root.size());
  }
  static std::atomic<unsigned> counter{0};
  const std::string name = "kx-job-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  JobCgroup g;
  g.dir = joined(joined(mount->point, below), name);
  g.relative = joined(*own, name);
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
