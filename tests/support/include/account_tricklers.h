// Test-only (POSIX, run as root): a Tricklers crowd (tcp_crowd.h) held by a
// child process that has become another local account, as a second user of
// the machine would send to a loopback server. Its counts are asked for and
// answered over a pipe, so a test reads them at the moment it chooses. Used
// by the broker's tests and by the bridge's load program.
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "account_crowd.h"
#include "tcp_crowd.h"

namespace kx_test {

class AccountTricklers {
 public:
  struct Counts {
    std::size_t started = 0, cut = 0, timed_out = 0, answered = 0;
  };

  // A crowd made by `make` in a child that runs as `uid`/`gid`; it ends with
  // this object, or with this process. `count`: how many `make` opens.
  AccountTricklers(const std::function<std::unique_ptr<Tricklers>()>& make, std::size_t count, uid_t uid = kNobody,
                   gid_t gid = kNobody) {
    int ask[2];
    int tell[2];
    if (::pipe2(ask, O_CLOEXEC) != 0) return;
    if (::pipe2(tell, O_CLOEXEC) != 0) {
      ::close(ask[0]);
      ::close(ask[1]);
      return;
    }
    const bool started = child_.start({ask[1], tell[0]}, {ask[0], tell[1]},
                                      [&] { run_child(ask[0], tell[1], make, count, uid, gid); });
    if (!started) return;
    ask_ = ask[1];
    in_ = tell[0];
  }

  // Waits until every member has sent its head; false when the child could
  // not become the account or start them all.
  bool wait_started() { return line().value_or("") == "started"; }

  // The crowd's counts now; nothing when the child has gone.
  std::optional<Counts> counts() {
    if (ask_ < 0 || ::write(ask_, "?", 1) != 1) return std::nullopt;
    const auto text = line();
    Counts c;
    if (!text || std::sscanf(text->c_str(), "%zu %zu %zu %zu", &c.started, &c.cut, &c.timed_out, &c.answered) != 4)
      return std::nullopt;
    return c;
  }

 private:
  [[noreturn]] static void run_child(int ask, int out, const std::function<std::unique_ptr<Tricklers>()>& make,
                                     std::size_t count, uid_t uid, gid_t gid) {
    auto say = [out](const std::string& text) {
      const std::string line = text + "\n";
      if (::write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(0);
    };
    if (!become_account(uid, gid)) {
      say("failed");
      ::_exit(1);
    }
    const auto crowd = make();
    const auto guard = std::chrono::steady_clock::now() + ReturningCrowd::kHangGuard;
    while (crowd->started() < count && std::chrono::steady_clock::now() < guard)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    say(crowd->started() >= count ? "started" : "failed");
    char c;
    while (::read(ask, &c, 1) == 1) {
      say(std::to_string(crowd->started()) + " " + std::to_string(crowd->cut()) + " " +
          std::to_string(crowd->timed_out()) + " " + std::to_string(crowd->answered()));
    }
    ::_exit(0);
  }

  // The child's next line, within the hang guard.
  std::optional<std::string> line() {
    std::string text;
    const auto until = std::chrono::steady_clock::now() + ReturningCrowd::kHangGuard;
    while (in_ >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{in_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char c;
      if (::read(in_, &c, 1) != 1) return std::nullopt;
      if (c == '\n') return text;
      text += c;
    }
    return std::nullopt;
  }

  AccountChild child_;
  // Its ends of the pipes, which `child_` owns.
  int ask_ = -1;
  int in_ = -1;
};

}  // namespace kx_test
#endif
