#include "posix/exclusive_wake.h"

#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

namespace platform::posix {

namespace {

// The events an exclusive registration may carry.
constexpr std::uint32_t kExclusiveOk = EPOLLIN | EPOLLOUT | EPOLLERR | EPOLLHUP | EPOLLET;

struct Registration {
  int epoll = -1;
  epoll_event event{};
};

// "tfd: 12 events: 8000001b data: 55d0c1a2b3c0  pos:0 ino:2cf1438 sdev:9"
std::optional<Registration> parse_registration(const std::string& line, int fd, ino_t ino) {
  int tfd = -1;
  unsigned events = 0;
  unsigned long long data = 0;
  if (std::sscanf(line.c_str(), "tfd: %d events: %x data: %llx", &tfd, &events, &data) != 3 || tfd != fd)
    return std::nullopt;
  const char* at = std::strstr(line.c_str(), " ino:");
  unsigned long long line_ino = 0;
  if (at == nullptr || std::sscanf(at, " ino:%llx", &line_ino) != 1 || line_ino != ino) return std::nullopt;
  Registration r;
  r.event.events = events;
  r.event.data.u64 = data;
  return r;
}

// The one registration of `fd` among the process's epoll sets (a set may be
// listed under several descriptors).
std::optional<Registration> find_registration(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  std::optional<Registration> found;
  bool ambiguous = false;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long set = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || set == ::dirfd(dir)) continue;
    char target[32] = {};
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    if (::readlink(link.c_str(), target, sizeof target - 1) <= 0 || std::strcmp(target, "anon_inode:[eventpoll]") != 0)
      continue;
    std::ifstream info(std::string("/proc/self/fdinfo/") + e->d_name);
    for (std::string line; std::getline(info, line);) {
      auto r = parse_registration(line, fd, st.st_ino);
      if (!r) continue;
      r->epoll = static_cast<int>(set);
      if (found && (found->event.events != r->event.events || found->event.data.u64 != r->event.data.u64))
        ambiguous = true;
      found = r;
    }
  }
  ::closedir(dir);
  if (ambiguous) return std::nullopt;
  return found;
}

// An edge-triggered registration for reading that is not exclusive yet: the
// reactor's, as expected. Level-triggered, a queued client that no one
// accepted would wake its thread again and again.
bool as_expected(const epoll_event& ev) {
  return (ev.events & EPOLLIN) && (ev.events & EPOLLET) && !(ev.events & (EPOLLEXCLUSIVE | EPOLLONESHOT)) &&
         ev.data.u64 != 0;
}

}  // namespace

std::shared_ptr<ExclusiveWake> ExclusiveWake::take_over(int fd, const std::shared_ptr<Group>& group) {
  auto found = find_registration(fd);
  if (!found || !as_expected(found->event)) return nullptr;
  Fd epoll(::fcntl(found->epoll, F_DUPFD_CLOEXEC, 0));
  if (epoll.get() < 0) return nullptr;
  // Removing it proves the set is the one that holds it (the listed
  // descriptor may have been closed and reused meanwhile). It is registered
  // again, exclusively, while the listener waits.
  if (::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, fd, nullptr) != 0) return nullptr;
  auto wake = std::make_shared<ExclusiveWake>(std::move(epoll), fd, found->event, group);
  std::lock_guard lock(group->mutex);
  std::erase_if(group->members, [](const std::weak_ptr<ExclusiveWake>& w) { return w.expired(); });
  group->members.push_back(wake);
  return wake;
}

ExclusiveWake::ExclusiveWake(Fd epoll, int fd, const epoll_event& reactor_registration, std::shared_ptr<Group> group)
    : epoll_(std::move(epoll)), fd_(fd), reactor_registration_(reactor_registration), group_(std::move(group)) {
  exclusive_ = reactor_registration;
  exclusive_.events = (reactor_registration.events & kExclusiveOk) | EPOLLEXCLUSIVE;
}

// False when the exclusive registration failed and the reactor's own was
// put back: from then on this listener is woken like any other.
bool ExclusiveWake::register_locked() {
  if (done_ || registered_) return !done_;
  epoll_event ev = exclusive_;
  if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd_, &ev) == 0) {
    registered_ = true;
    return true;
  }
  ev = reactor_registration_;
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd_, &ev);
  done_ = true;
  return false;
}

void ExclusiveWake::unregister_locked() {
  if (done_ || !registered_) return;
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd_, nullptr);
  registered_ = false;
}

void ExclusiveWake::begin_wait() {
  std::lock_guard lock(mutex_);
  ++waits_;
  register_locked();
}

void ExclusiveWake::end_wait(bool given_up) {
  {
    std::lock_guard lock(mutex_);
    --waits_;
    if (done_) return;  // closed: the descriptor may be gone, the wake-up was passed on then
  }
  if (given_up) wake_others_if_queued();
}

void ExclusiveWake::drop_unless_waiting() {
  std::lock_guard lock(mutex_);
  if (waits_ == 0) unregister_locked();
}

void ExclusiveWake::close() {
  bool was_registered = false;
  {
    std::lock_guard lock(mutex_);
    was_registered = registered_ && !done_;
    unregister_locked();
    done_ = true;
  }
  if (was_registered) wake_others_if_queued();
}

// Registered anew, the socket is checked at once: a queued client wakes the
// thread asleep in the set.
void ExclusiveWake::rewatch() {
  std::lock_guard lock(mutex_);
  if (done_ || waits_ == 0 || !registered_) return;
  unregister_locked();
  register_locked();
}

// The wake-up this listener may have had for a queued client goes to the
// others that wait; the first of them to come takes the client.
void ExclusiveWake::wake_others_if_queued() {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 0) != 1 || (p.revents & POLLIN) == 0) return;
  std::vector<std::shared_ptr<ExclusiveWake>> others;
  {
    std::lock_guard lock(group_->mutex);
    for (const auto& w : group_->members) {
      if (auto m = w.lock(); m && m.get() != this) others.push_back(std::move(m));
    }
  }
  for (auto& m : others) m->rewatch();
}

}  // namespace platform::posix
