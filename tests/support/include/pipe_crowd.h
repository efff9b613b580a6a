// Test-only: a crowd of clients of the helper's pipe that come back as soon
// as the server closes them, as one local user would hold every place the
// server has. Used by the tests and by the load program.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <asio/buffer.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include "pipe_client.h"
#include "platform/open_files.h"
#include "platform/pipe.h"

namespace kx_test {

// The crowd runs on a thread of its own. Each member stays idle, or sends a
// 64 KiB frame's length and then its body a byte every 0.9 s (trickle_fast:
// every 0.1 s; steady: 2 KiB every 0.1 s, reading its answer as it comes),
// or sends a whole request and never reads its answer, or sends one and
// reads its answer 4 KiB every 450 ms.
class ReturningCrowd {
 public:
  static constexpr std::chrono::seconds kHangGuard{60};
  enum class Kind { idle, trickle, never_reads, reads_slowly, trickle_fast, steady };
  static constexpr std::size_t kSlowPart = 4096;
  static constexpr std::chrono::milliseconds kSlowPause{450};
  // What a steady member sends every 100 ms: 20 KiB a second, over the least
  // pace, so each keeps its place until its 64 KiB frame is whole.
  static constexpr std::size_t kSteadyPart = 2048;

  ReturningCrowd(std::filesystem::path socket, std::size_t n, bool trickle)
      : ReturningCrowd(std::move(socket), n, trickle ? Kind::trickle : Kind::idle) {}
  // `request`: the body a member that never reads, or reads slowly, sends.
  ReturningCrowd(std::filesystem::path socket, std::size_t n, Kind kind, std::string_view request = {})
      : socket_(std::move(socket)), kind_(kind), request_(frame(request)), members_(n) {
    platform::raise_open_file_limit();
    for (auto& m : members_) m.tick = std::make_unique<asio::steady_timer>(io_);
    thread_ = std::thread([this] {
      for (std::size_t i = 0; i < members_.size(); ++i) open(i);
      io_.run();
    });
  }
  ~ReturningCrowd() { stop(); }
  // Closes every member and comes back no more; returns once the crowd's
  // thread has ended.
  void stop() {
    if (!thread_.joinable()) return;
    work_.reset();
    asio::post(io_, [this] {
      stopping_ = true;
      for (auto& m : members_) {
        m.tick->cancel();
        if (m.stream) m.stream->close();
      }
    });
    thread_.join();
  }
  ReturningCrowd(const ReturningCrowd&) = delete;
  ReturningCrowd& operator=(const ReturningCrowd&) = delete;

  // Waits until every member has connected at least once (the guard only
  // stops a hang).
  bool wait_all_opened() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kHangGuard, [&] { return ever_opened_ == members_.size(); });
  }
  // How many times the server has closed a member.
  std::size_t closed_by_server() {
    std::lock_guard lock(mu_);
    return closed_;
  }
  // How many connections the members have made, first ones and returns.
  std::size_t opened() {
    std::lock_guard lock(mu_);
    return opened_;
  }
  // Waits until the server has closed members `n` times: the crowd's thread
  // sees a close only once it gets to it, which on a busy machine is a while.
  bool wait_closed_by_server(std::size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kHangGuard, [&] { return closed_ >= n; });
  }

 private:
  struct Member {
    std::optional<platform::PipeStream> stream;
    std::unique_ptr<asio::steady_timer> tick;
    std::array<char, 64> in{};
    std::vector<char> part;  // what a slow reader takes at a time
    std::size_t sent = 0;
    bool opened = false;
  };

  void open(std::size_t i) {
    if (stopping_) return;
    Member& m = members_[i];
    auto stream = platform::connect_pipe(io_.get_executor(), socket_.string());
    if (!stream) {  // every instance of the pipe is busy for a moment: again
      m.tick->expires_after(std::chrono::milliseconds(10));
      m.tick->async_wait([this, i](std::error_code ec) {
        if (!ec) open(i);
      });
      return;
    }
    m.stream.emplace(std::move(stream).value());
    m.sent = 0;
    {
      std::lock_guard lock(mu_);
      ++opened_;
      if (!std::exchange(m.opened, true)) {
        ++ever_opened_;
        cv_.notify_all();
      }
    }
    auto closed = [this, i](std::error_code ec, std::size_t = 0) { on_closed(i, ec); };
    if (kind_ == Kind::steady) {
      read_to_close(i);
    } else if (kind_ == Kind::idle || kind_ == Kind::trickle || kind_ == Kind::trickle_fast) {
      m.stream->async_read_some(asio::buffer(m.in), closed);
    } else {
      std::error_code ec;
      asio::write(*m.stream, asio::buffer(request_), ec);
      if (kind_ == Kind::reads_slowly) {
        m.part.resize(kSlowPart);
        read_slowly(i);
      } else {
#ifdef _WIN32
        m.stream->async_read_some(asio::buffer(m.in, 1), closed);  // a pipe handle has no wait without a read
#else
        // The server's close is seen without reading a byte of the answer.
        m.stream->async_wait(asio::socket_base::wait_error, [closed](std::error_code ec) {
          closed(ec ? ec : asio::error::eof);
        });
#endif
      }
    }
    if (kind_ == Kind::trickle || kind_ == Kind::trickle_fast || kind_ == Kind::steady) send_next(i);
  }

  // A steady member reads its refusal as it comes, until the server closes.
  void read_to_close(std::size_t i) {
    Member& m = members_[i];
    m.stream->async_read_some(asio::buffer(m.in), [this, i](std::error_code ec, std::size_t) {
      if (ec) return on_closed(i, ec);
      if (members_[i].stream) read_to_close(i);
    });
  }

  void on_closed(std::size_t i, std::error_code ec) {
    if (!ec || ec == asio::error::operation_aborted || stopping_) return;
    {
      std::lock_guard lock(mu_);
      ++closed_;
      cv_.notify_all();
    }
    members_[i].tick->cancel();
    members_[i].stream.reset();
    open(i);
  }

  void read_slowly(std::size_t i) {
    Member& m = members_[i];
    m.stream->async_read_some(asio::buffer(m.part), [this, i](std::error_code ec, std::size_t) {
      if (ec) return on_closed(i, ec);
      members_[i].tick->expires_after(kSlowPause);
      members_[i].tick->async_wait([this, i](std::error_code e) {
        if (!e && members_[i].stream) read_slowly(i);
      });
    });
  }

  void send_next(std::size_t i) {
    Member& m = members_[i];
    static const std::string head = frame_header(65536);
    std::error_code ec;
    if (m.sent == 0) {
      asio::write(*m.stream, asio::buffer(head), ec);
    } else if (kind_ == Kind::steady) {
      static const std::string part(kSteadyPart, 'x');
      if ((m.sent - 1) * kSteadyPart >= 65536) return;  // the frame is whole: its answer comes
      asio::write(*m.stream, asio::buffer(part), ec);
    } else {
      asio::write(*m.stream, asio::buffer("x", 1), ec);
    }
    if (ec) return;  // closed: the read sees it
    ++m.sent;
    m.tick->expires_after(std::chrono::milliseconds(kind_ == Kind::trickle_fast || kind_ == Kind::steady ? 100 : 900));
    m.tick->async_wait([this, i](std::error_code e) {
      if (!e && members_[i].stream) send_next(i);
    });
  }

  std::filesystem::path socket_;
  Kind kind_;
  std::string request_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::vector<Member> members_;
  bool stopping_ = false;  // on the crowd's thread
  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t ever_opened_ = 0;
  std::size_t opened_ = 0;
  std::size_t closed_ = 0;
  std::thread thread_;
};

}  // namespace kx_test
