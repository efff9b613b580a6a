// The helper's asynchronous runtime: one I/O context, driven by the thread
// that blocks on the top-level operation (accepting and all pipe I/O), and a
// pool of worker threads on which request handlers run.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "common/result.h"

namespace elev {

class Runtime {
 public:
  // `workers` 0: one per logical processor.
  static common::Result<std::unique_ptr<Runtime>> build(std::size_t workers = 0);

  // Shutdown: handlers that are running finish first; connections that wait
  // for I/O, or for a free worker, are dropped with their pipe instances.
  ~Runtime();

  asio::io_context& io() { return io_; }
  asio::thread_pool::executor_type workers() { return pool_.get_executor(); }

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
  explicit Runtime(std::size_t workers) : pool_(workers) {}
  // Declared first, destroyed last: the pool's queued handlers own pipe
  // streams of this context.
  asio::io_context io_;
  asio::thread_pool pool_;
};

}  // namespace elev
