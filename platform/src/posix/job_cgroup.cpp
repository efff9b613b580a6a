#include "posix/job_cgroup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "posix/cgroup_tree.h"

namespace platform::posix {
namespace {

// How long the processes of an abandoned group are given to end before it is
// left for a later start.
constexpr long long kAbandonedEndMs = 200;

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
constexpr std::size_t kNameDigits = 16;

// Names of this form only: a group of another form (an older build's, which
// tells its owner otherwise) is never taken for abandoned.
bool job_group_name(std::string_view name) {
  if (name.size() != kGroupPrefix.size() + kNameDigits || name.rfind(kGroupPrefix, 0) != 0) return false;
  return name.substr(kGroupPrefix.size()).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::string fresh_group_name() {
  std::uint64_t v = 0;
  if (::getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
    static std::atomic<std::uint64_t> counter{0};
    v = (static_cast<std::uint64_t>(::getpid()) << 32) ^ static_cast<std::uint64_t>(monotonic_ms()) ^ counter++;
  }
  char text[kNameDigits + 1];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v));
  return std::string(kGroupPrefix) + text;
}

std::string os_text(int err) { return std::system_category().message(err); }

// Ours, and nobody else may open it or anything in it.
bool private_folder(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

void add_pid(pid_t pid, void* context) { static_cast<std::vector<pid_t>*>(context)->push_back(pid); }

}  // namespace

JobCgroupOutcome create_job_cgroup() {
  std::optional<OwnGroup> own = own_group();
  if (!own) return {std::nullopt, "no cgroup2 hierarchy holds this process"};
  for (int attempt = 0; attempt < 4; ++attempt) {
    JobCgroup g;
    const std::string name = fresh_group_name();
    g.dir = joined(own->dir, name);
    g.relative = joined(own->relative, name);
    // Closed to other accounts from its making: whoever can open the folder
    // can lock it, and a lock held by another account would keep the job
    // alive after its owner is gone.
    if (::mkdir(g.dir.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      return {std::nullopt, "no group can be made in " + own->dir + ": " + os_text(errno)};
    }
    // Between its making and its locking another creator's clean-up may
    // take the group for abandoned and remove it: then it is made again.
    g.folder = Fd(::open(g.dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (g.folder.get() < 0 || ::flock(g.folder.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (!private_folder(g.folder.get())) {
      // Made wider than asked, or not by us: another account may have
      // opened it already, so it is not used.
      ::rmdir(g.dir.c_str());
      return {std::nullopt, "a new group in " + own->dir + " is open to other accounts"};
    }
    g.procs = Fd(::openat(g.folder.get(), "cgroup.procs", O_WRONLY | O_CLOEXEC));
    const int procs_err = errno;
    Fd kill(::openat(g.folder.get(), "cgroup.kill", O_WRONLY | O_CLOEXEC));
    const int kill_err = errno;
    g.events = Fd(::openat(g.folder.get(), "cgroup.events", O_RDONLY | O_CLOEXEC));
    if (g.procs.get() >= 0 && kill.get() >= 0 && g.events.get() >= 0) return {std::move(g), {}};
    const bool removed = ::faccessat(g.folder.get(), "cgroup.procs", F_OK, 0) != 0 && errno == ENOENT;
    ::rmdir(g.dir.c_str());
    if (removed) continue;
    if (g.procs.get() < 0) return {std::nullopt, "cgroup.procs of a new group cannot be written: " + os_text(procs_err)};
    if (kill.get() < 0) return {std::nullopt, "the system has no cgroup.kill: " + os_text(kill_err)};
    return {std::nullopt, "cgroup.events of a new group cannot be read"};
  }
  return {std::nullopt, "every group made in " + own->dir + " was removed before it could be locked"};
}

void remove_abandoned_job_cgroups() {
  std::optional<OwnGroup> own = own_group();
  if (!own) return;
  Fd parent(::open(own->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) return;
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(own->dir.c_str())) {
    while (dirent* e = ::readdir(dir)) {
      if (job_group_name(e->d_name)) names.emplace_back(e->d_name);
    }
    ::closedir(dir);
  }
  for (const std::string& name : names) {
    Fd group(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Held by its owner, or no way to tell (out of descriptors, say): left
    // alone.
    if (group.get() < 0 || ::flock(group.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (end_group(group.get(), monotonic_ms() + kAbandonedEndMs)) {
      (void)remove_group(group.get(), joined(own->dir, name).c_str());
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
  (void)for_each_group_process(group.folder.get(), add_pid, &pids);
  return pids;
}

bool in_cgroup(const JobCgroup& group, pid_t pid) {
  std::optional<std::string> own = own_cgroup(pid);
  return own && (*own == group.relative || own->rfind(group.relative + "/", 0) == 0);
}

}  // namespace platform::posix
