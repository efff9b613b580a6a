// Test-only (POSIX, run as root): work done, and a ReturningCrowd held, by a
// child process that has become another local account, as a second user of
// the machine would use a server's pipe. Used by the tests and by the load
// program.
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "account_child.h"
#include "pipe_crowd.h"

namespace kx_test {

// `work` run by a child as another account; the text it returns.
class AccountRun {
 public:
  explicit AccountRun(const std::function<std::string()>& work, uid_t uid = kNobody, gid_t gid = kNobody) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const bool started = child_.start({fds[0]}, {fds[1]}, [&] {
      const std::string out = become_account(uid, gid) ? "ran: " + work() : "could not become the account";
      (void)!::write(fds[1], out.data(), out.size());
    });
    if (started) out_ = fds[0];
  }

  // "ran: " and what `work` returned, or why it did not run; nothing when it
  // has not ended within the guard (which only stops a hang).
  std::optional<std::string> result(std::chrono::seconds guard = ReturningCrowd::kHangGuard) {
    std::string text;
    const auto until = std::chrono::steady_clock::now() + guard;
    while (out_ >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buf[4096];
      const ssize_t n = ::read(out_, buf, sizeof(buf));
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  AccountChild child_;
  int out_ = -1;  // the child's answer; `child_` owns it
};

class AccountCrowd {
 public:
  // `n` members of `kind` from a child that runs as `uid`/`gid` (with no
  // supplementary groups); it ends with this object, or with this process.
  AccountCrowd(const std::filesystem::path& socket, std::size_t n, ReturningCrowd::Kind kind, uid_t uid = kNobody,
               gid_t gid = kNobody) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    // The reader's end is the reader's to close.
    if (!child_.start({}, {fds[1]}, [&] {
          ::close(fds[0]);
          run_child(fds[1], socket, n, kind, uid, gid);
        })) {
      ::close(fds[0]);
      return;
    }
    reader_ = std::thread([this, fd = fds[0]] { read_reports(fd); });
  }
  ~AccountCrowd() {
    // The reader ends once the child has gone.
    child_.end();
    if (reader_.joinable()) reader_.join();
  }
  AccountCrowd(const AccountCrowd&) = delete;
  AccountCrowd& operator=(const AccountCrowd&) = delete;

  // Waits until every member has connected at least once; false when the
  // child could not become the account or connect them all.
  bool wait_all_opened() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, ReturningCrowd::kHangGuard, [&] { return opened_ || ended_; });
    return opened_;
  }
  // How many times the server has closed a member, as the child last told.
  std::size_t closed_by_server() {
    std::lock_guard lock(mu_);
    return closed_;
  }
  bool wait_closed_by_server(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, ReturningCrowd::kHangGuard, [&] { return closed_ >= n || ended_; }) && closed_ >= n;
  }

 private:
  // The child reports a line when all have connected, then its closed count
  // every 100 ms; it never returns.
  [[noreturn]] static void run_child(int out, const std::filesystem::path& socket, std::size_t n,
                                     ReturningCrowd::Kind kind, uid_t uid, gid_t gid) {
    auto say = [out](const std::string& line) {
      if (::write(out, line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(0);
    };
    if (!become_account(uid, gid)) {
      say("failed\n");
      ::_exit(1);
    }
    ReturningCrowd crowd(socket, n, kind);
    say(crowd.wait_all_opened() ? "opened\n" : "failed\n");
    for (;;) {
      say("closed " + std::to_string(crowd.closed_by_server()) + "\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  void read_reports(int fd) {
    FILE* in = ::fdopen(fd, "r");
    char line[64];
    while (in != nullptr && std::fgets(line, sizeof(line), in) != nullptr) {
      std::lock_guard lock(mu_);
      const std::string text(line);
      if (text == "opened\n") opened_ = true;
      if (text.rfind("closed ", 0) == 0) closed_ = std::stoul(text.substr(7));
      if (text == "failed\n") ended_ = true;
      cv_.notify_all();
    }
    if (in != nullptr) std::fclose(in);
    std::lock_guard lock(mu_);
    ended_ = true;
    cv_.notify_all();
  }

  AccountChild child_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool opened_ = false;
  bool ended_ = false;
  std::size_t closed_ = 0;
  std::thread reader_;
};

}  // namespace kx_test
#endif
