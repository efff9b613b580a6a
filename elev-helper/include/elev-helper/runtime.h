// The helper's asynchronous runtime: one I/O context driven by the thread that
// blocks on the top-level operation (the accept loop), and a worker context
// run by a pool of threads on which each connection is served: its pipe I/O
// and its verb, without handing the request from thread to thread.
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
  // `workers` 0: one per logical processor.
  static common::Result<std::unique_ptr<Runtime>> build(std::size_t workers = 0);

  // Shutdown: verbs that are running finish first; connections that wait
  // for I/O, or for a free worker, are dropped with their pipe instances.
  ~Runtime();

  asio::io_context& io() { return io_; }
  asio::io_context::executor_type workers() { return workers_io_.get_executor(); }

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
  Runtime() = default;
  void stop_workers();

  // Declared first, destroyed last: connections dropped with the worker
  // context may still name it.
  asio::io_context io_;
  asio::io_context workers_io_;
  asio::executor_work_guard<asio::io_context::executor_type> keep_workers_{workers_io_.get_executor()};
  std::vector<std::thread> threads_;
};

}  // namespace elev
