// The pipe tests' fixture: pipe names, where a client reaches them, serving
// threads, and listeners of one pipe serving on threads of their own.
#pragma once

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/error.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/pipe.h"

namespace platform::pipe_test {

constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::string_view kOpenToAll = "D:P(A;;GA;;;WD)";

inline std::string fresh_pipe_name() {
  std::random_device rd;
  return R"(\\.\pipe\kx-platform-test-)" + std::to_string(rd()) + std::to_string(rd());
}

// Where a client of another process would reach the pipe.
inline std::string client_address(const std::string& pipe_name) {
#ifdef _WIN32
  return pipe_name;
#else
  return (machine_dir() / "pipe" / pipe_name.substr(std::string_view(R"(\\.\pipe\)").size())).string();
#endif
}

// A context driven by a thread of its own, as each listener of a server is.
struct ServingThread {
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> keep{io.get_executor()};
  std::thread thread{[this] { io.run(); }};
  // Ends after what was posted before; a wait still pending is dropped.
  ~ServingThread() {
    asio::post(io, [this] { io.stop(); });
    thread.join();
  }
};

// Runs `f` on the thread and waits for it.
template <typename F>
void run_on(ServingThread& t, F f) {
  std::promise<void> done;
  asio::post(t.io, [&] {
    f();
    done.set_value();
  });
  done.get_future().wait();
}

// "c0000042": the word of client 42.
inline std::string client_word(int n) {
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "c%07d", n);
  return text.data();
}

// The words of clients 0 to n - 1, in order.
inline std::vector<std::string> client_words(int n) {
  std::vector<std::string> words;
  for (int i = 0; i < n; ++i) words.push_back(client_word(i));
  return words;
}

enum class Until { answered, closed };

// The answer a client of `address` gets to its word; empty when it got none,
// or, asked to wait `Until::closed`, when the server did not then close its
// end.
inline std::string ask(const std::string& address, const std::string& word, Until until = Until::answered) {
  asio::io_context io;
  auto client = connect_pipe(io.get_executor(), address);
  if (!client) return "";
  std::error_code ec;
  asio::write(*client, asio::buffer(word), ec);
  std::string got(2 * word.size(), '\0');
  if (!ec) asio::read(*client, asio::buffer(got), ec);
  if (ec || until == Until::answered) return ec ? "" : got;
  char more = 0;
  asio::read(*client, asio::buffer(&more, 1), ec);
  return ec == asio::error::eof ? got : "";
}

// `threads` clients at once, each asking `per_thread` words one after
// another; the words that were not answered twice over.
inline std::vector<std::string> ask_in_a_burst(const std::string& address, int threads, int per_thread) {
  std::mutex mutex;
  std::vector<std::string> unanswered;
  std::vector<std::thread> clients;
  for (int t = 0; t < threads; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) {
        const std::string word = client_word(t * per_thread + i);
        if (ask(address, word) == word + word) continue;
        std::lock_guard lock(mutex);
        unanswered.push_back(word);
      }
    });
  }
  for (auto& c : clients) c.join();
  return unanswered;
}

// Listeners of one pipe, each on a serving thread of its own and serving in
// a loop as a server does: each client's word (8 bytes) is recorded under
// the listener that took it and answered twice over.
class ListenerPool {
 public:
  static constexpr std::size_t kWordSize = 8;

  // `on_word` runs on the serving thread once a client's word is recorded,
  // before it is answered, with the listener's index.
  explicit ListenerPool(std::size_t n, std::function<void(std::size_t)> on_word = {})
      : name_(fresh_pipe_name()), on_word_(std::move(on_word)), served_(n) {
    for (std::size_t i = 0; i < n; ++i) slots_.push_back(std::make_unique<Slot>());
    for (std::size_t i = 0; i < n; ++i) {
      Slot& s = *slots_[i];
      auto listener = i == 0 ? PipeListener::open(s.thread.io.get_executor(), name_, kOpenToAll)
                             : slots_[0]->listener->another(s.thread.io.get_executor());
      if (!listener) {
        open_failure = listener.error().text;
        return;
      }
      s.listener.emplace(std::move(listener).value());
    }
    for (std::size_t i = 0; i < n; ++i) {
      slots_[i]->serving = true;
      asio::co_spawn(slots_[i]->thread.io, serve(i),
                     asio::bind_cancellation_slot(slots_[i]->stop.slot(), asio::detached));
    }
  }
  ListenerPool(const ListenerPool&) = delete;
  ListenerPool& operator=(const ListenerPool&) = delete;
  ~ListenerPool() {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i]->listener) stop(i);
    }
  }

  std::string address() const { return client_address(name_); }
  std::size_t size() const { return slots_.size(); }
  ServingThread& thread(std::size_t i) { return slots_[i]->thread; }

  // Cancels listener `i`'s loop, then closes the listener on its thread at
  // once; what its last wait failed with.
  std::string stop(std::size_t i) {
    Slot& s = *slots_[i];
    if (!s.serving) return "";
    asio::post(s.thread.io, [&s] { s.stop.emit(asio::cancellation_type::terminal); });
    std::string end = s.ended.get_future().get();
    s.serving = false;
    run_on(s.thread, [&s] { s.listener.reset(); });
    return end;
  }

  // The words each listener served.
  std::vector<std::vector<std::string>> served() {
    std::lock_guard lock(mutex_);
    return served_;
  }
  // Every word served, whichever listener took it, sorted.
  std::vector<std::string> all_served() {
    std::vector<std::string> all;
    for (const auto& words : served()) all.insert(all.end(), words.begin(), words.end());
    std::sort(all.begin(), all.end());
    return all;
  }

  std::string open_failure;

 private:
  struct Slot {
    ServingThread thread;
    std::optional<PipeListener> listener;
    asio::cancellation_signal stop;
    std::promise<std::string> ended;
    bool serving = false;
  };

  asio::awaitable<void> serve(std::size_t i) {
    Slot& s = *slots_[i];
    std::string end;
    try {
      for (;;) {
        AcceptOutcome accepted = co_await s.listener->accept();
        if (!accepted.stream) {
          end = accepted.stream.error().text;
          break;
        }
        asio::co_spawn(s.thread.io, answer(i, std::move(accepted.stream).value()), asio::detached);
      }
    } catch (const std::system_error& e) {  // cancelled between two waits
      end = os_error_text(e.code());
    }
    s.ended.set_value(end);
  }

  asio::awaitable<void> answer(std::size_t i, PipeStream stream) {
    std::string word(kWordSize, '\0');
    auto [read_ec, n] = co_await asio::async_read(stream, asio::buffer(word), kNoThrow);
    if (read_ec) co_return;
    {
      std::lock_guard lock(mutex_);
      served_[i].push_back(word);
    }
    if (on_word_) on_word_(i);
    std::string reply = word + word;
    auto [write_ec, w] = co_await asio::async_write(stream, asio::buffer(reply), kNoThrow);
    (void)n;
    (void)w;
    (void)write_ec;
  }

  std::string name_;
  std::function<void(std::size_t)> on_word_;
  std::vector<std::unique_ptr<Slot>> slots_;
  std::mutex mutex_;
  std::vector<std::vector<std::string>> served_;
};

}  // namespace platform::pipe_test
