// The helper's asynchronous runtime. One I/O context is driven by the thread
// that blocks on the top-level operation (the server's start and stop). The
// pipe is served by threads that each drive an I/O context of their own:
// each context has its own listener of the pipe, and a client is served
// whole on the thread that accepted it, with no hand-off between threads.
// Verbs, which may block, run on a pool of verb threads sharing one context.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "common/result.h"

namespace elev {

class Runtime {
 public:
  using Executor = asio::io_context::executor_type;

  // `threads` serving threads and as many verb threads; 0: one of each per
  // logical processor.
  static common::Result<std::unique_ptr<Runtime>> build(std::size_t threads = 0);

  // Shutdown: verbs that are running finish first; connections that wait
  // for I/O, or for a free verb thread, are dropped with their pipe
  // instances.
  ~Runtime();

  asio::io_context& io() { return io_; }
  // One executor per serving thread.
  std::vector<Executor> serving() const;
  Executor verbs() { return verbs_io_.get_executor(); }

  // Runs `op` on the I/O context from the calling thread until it completes.
  // Tasks it spawned are left as they are, for the shutdown to deal with.
  template <typename T>
  T block_on(asio::awaitable<T> op) {
    std::optional<T> result;
    std::exception_ptr failure;
    asio::co_spawn(
        io_,
        [&result, op = std::move(op)]() mutable -> asio::awaitable<void> { result.emplace(co_await std::move(op)); },
        [this, &failure](std::exception_ptr e) {
          failure = e;
          io_.stop();
        });
    io_.restart();
    io_.run();
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }

 private:
  using WorkGuard = asio::executor_work_guard<Executor>;
  // A context driven by one thread: no locking between threads inside it.
  struct ServingContext {
    asio::io_context io{1};
    WorkGuard keep{io.get_executor()};
  };

  Runtime() = default;

  // Destroyed in reverse: the verb context goes first (a connection waiting
  // for its verb is kept there, and names its serving context), then the
  // serving contexts, then the I/O context, which their tasks may name.
  asio::io_context io_;
  std::vector<std::unique_ptr<ServingContext>> serving_;
  asio::io_context verbs_io_;
  WorkGuard keep_verbs_{verbs_io_.get_executor()};
  std::vector<std::thread> threads_;
};

}  // namespace elev
