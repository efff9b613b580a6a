// Test-only: a crowd of loopback connections to a TCP server that send a
// head and then trickle a byte at a time, as peers on a slow line or callers
// that never read would, whatever the server does with them. Used by the
// broker's tests and by the bridge's load program.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <asio/buffer.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

namespace kx_test {

// Connections that each send `head`, then `part` more bytes (one, unless
// given) every `every` (never, when zero). With Reads::answers each reads what the server sends and is
// counted by how the server ended it; with Reads::never it leaves the answer
// unread and learns of its end only when a write fails. With `reopen`, an
// ended one is opened again at once. The crowd runs on a thread of its own.
class Tricklers {
 public:
  enum class Reads { answers, never };

  Tricklers(std::uint16_t port, std::size_t count, std::string head, char byte, std::chrono::milliseconds every,
            bool reopen, Reads reads = Reads::answers, std::size_t part = 1)
      : endpoint_(asio::ip::address_v4::loopback(), port), head_(std::move(head)), bytes_(part, byte), every_(every),
        reopen_(reopen), reads_(reads), slots_(count), ticker_(io_) {
    for (std::size_t i = 0; i < count; ++i) open(i);
    if (every_.count() > 0) tick();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Tricklers() {
    asio::post(io_, [this] {
      stopping_ = true;
      ticker_.cancel();
      for (auto& slot : slots_) {
        std::error_code ignored;
        if (slot.socket) slot.socket->close(ignored);
      }
    });
    work_.reset();
    thread_.join();
  }
  Tricklers(const Tricklers&) = delete;
  Tricklers& operator=(const Tricklers&) = delete;

  // Connections made, and those whose head has been sent, reopened ones
  // included.
  std::size_t opened() const { return opened_; }
  std::size_t started() const { return started_; }
  // With Reads::answers: ended by the server without a byte (displaced), with
  // a 408, or with another answer.
  std::size_t cut() const { return cut_; }
  std::size_t timed_out() const { return timed_out_; }
  std::size_t answered() const { return answered_; }

 private:
  struct Slot {
    std::unique_ptr<asio::ip::tcp::socket> socket;
    std::unique_ptr<asio::steady_timer> pause;
    std::string got;
    char buffer[512];
    bool ready = false;    // its head is sent
    bool writing = false;  // a byte is on its way
  };
  void open(std::size_t i) {
    Slot& slot = slots_[i];
    slot = Slot();
    slot.socket = std::make_unique<asio::ip::tcp::socket>(io_);
    slot.socket->async_connect(endpoint_, [this, i](std::error_code ec) {
      if (stopping_) return;
      if (ec) return retry(i);
      ++opened_;
      asio::async_write(*slots_[i].socket, asio::buffer(head_), [this, i](std::error_code e, std::size_t) {
        if (stopping_) return;
        if (e) {
          // A reader learns of the end from its read.
          if (reads_ == Reads::never) end(i);
          return;
        }
        slots_[i].ready = true;
        ++started_;
      });
      if (reads_ == Reads::answers) read_more(i);
    });
  }
  void read_more(std::size_t i) {
    Slot& slot = slots_[i];
    slot.socket->async_read_some(asio::buffer(slot.buffer), [this, i](std::error_code ec, std::size_t n) {
      if (stopping_) return;
      Slot& s = slots_[i];
      s.got.append(s.buffer, n);
      const bool timed_out = s.got.rfind("HTTP/1.1 408 ", 0) == 0;
      if (!ec && !timed_out) return read_more(i);
      ++(s.got.empty() ? cut_ : timed_out ? timed_out_ : answered_);
      end(i);
    });
  }
  void end(std::size_t i) {
    std::error_code ignored;
    slots_[i].socket->close(ignored);
    if (reopen_) open(i);
  }
  // A refused connect is tried again after a pause, so a full backlog is not
  // met with a busy loop.
  void retry(std::size_t i) {
    Slot& slot = slots_[i];
    slot.pause = std::make_unique<asio::steady_timer>(io_, std::chrono::milliseconds(10));
    slot.pause->async_wait([this, i](std::error_code) {
      if (!stopping_) open(i);
    });
  }
  void tick() {
    ticker_.expires_after(every_);
    ticker_.async_wait([this](std::error_code ec) {
      if (ec || stopping_) return;
      for (std::size_t i = 0; i < slots_.size(); ++i) {
        Slot& slot = slots_[i];
        if (!slot.ready || slot.writing || !slot.socket->is_open()) continue;
        slot.writing = true;
        asio::async_write(*slot.socket, asio::buffer(bytes_), [this, i](std::error_code e, std::size_t) {
          if (stopping_) return;
          slots_[i].writing = false;
          if (e && reads_ == Reads::never) end(i);
        });
      }
      tick();
    });
  }

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{asio::make_work_guard(io_)};
  asio::ip::tcp::endpoint endpoint_;
  const std::string head_;
  const std::string bytes_;
  const std::chrono::milliseconds every_;
  const bool reopen_;
  const Reads reads_;
  std::vector<Slot> slots_;
  asio::steady_timer ticker_;
  bool stopping_ = false;
  std::atomic<std::size_t> opened_{0}, started_{0}, cut_{0}, timed_out_{0}, answered_{0};
  std::thread thread_;
};

}  // namespace kx_test
