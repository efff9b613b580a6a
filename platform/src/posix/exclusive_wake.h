// Which serving thread a client of the pipe stand-in wakes.
//
// The listeners of a pipe share one listening socket, each on an I/O context
// of its own whose reactor registers the listener's descriptor in its epoll
// set like any other. Each client would then wake every idle serving thread:
// one accepts it, the others go back to sleep, and a wasted wake-up costs
// more than checking a request's signature. Registered exclusively, the
// socket wakes one of the threads asleep in their sets per client; a thread
// busy with other work is passed over as before. The reactor has no such
// registration, so the one it made is looked up (the process's descriptor
// listing names the epoll set and the reactor's tag of each descriptor in
// it) and replaced by an exclusive one with the same tag and events. When
// that cannot be done the reactor keeps its own, and every idle thread wakes
// as it did.
//
// A thread woken for a client must be waiting for one, or the client waits
// for the next to arrive: a listener is registered only while it waits, and
// one that gives up its wait while a client is queued (cancelled, closed)
// wakes those still waiting.
#pragma once

#include <sys/epoll.h>

#include <memory>
#include <mutex>
#include <vector>

#include "posix/fd.h"

namespace platform::posix {

class ExclusiveWake {
 public:
  // The listeners of one socket.
  struct Group {
    std::mutex mutex;
    std::vector<std::weak_ptr<ExclusiveWake>> members;
  };

  // Once the reactor has registered `fd`; nullptr when its registration is
  // not found as expected or cannot be replaced (the reactor keeps it).
  static std::shared_ptr<ExclusiveWake> take_over(int fd, const std::shared_ptr<Group>& group);

  // On the listener's context, around each wait for a client.
  void begin_wait();
  void end_wait(bool given_up);
  // Later on the same context: unless a new wait has begun, the thread is
  // no longer woken for clients.
  void drop_unless_waiting();
  // Before the descriptor closes.
  void close();

  ExclusiveWake(Fd epoll, int fd, const epoll_event& reactor_registration, std::shared_ptr<Group> group);
  ExclusiveWake(const ExclusiveWake&) = delete;
  ExclusiveWake& operator=(const ExclusiveWake&) = delete;

 private:
  bool register_locked();
  void unregister_locked();
  void rewatch();
  void wake_others_if_queued();

  const Fd epoll_;  // the reactor's set
  const int fd_;
  const epoll_event reactor_registration_;
  epoll_event exclusive_{};
  const std::shared_ptr<Group> group_;

  std::mutex mutex_;
  bool registered_ = false;
  int waits_ = 0;
  // Closed, or the reactor's own registration is back.
  bool done_ = false;
};

}  // namespace platform::posix
