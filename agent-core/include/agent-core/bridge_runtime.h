// The asynchronous runtime the bridge runs on: an I/O context driven by a few
// threads, and a blocking pool for computer-use operations.
#pragma once

#include <cstddef>
#include <exception>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

namespace agent_core {

class BridgeRuntime {
 public:
  // `io_threads` 0: one per logical processor. The blocking pool has one
  // thread per connection permit, so no operation waits behind another.
  explicit BridgeRuntime(std::size_t io_threads = 0, std::size_t blocking_threads = 64);
  // Stops the I/O threads (pending connection tasks are dropped at their next
  // wait), then waits for every operation on the blocking pool, and only then
  // lets the I/O context go, since those operations complete into it.
  ~BridgeRuntime();
  BridgeRuntime(const BridgeRuntime&) = delete;
  BridgeRuntime& operator=(const BridgeRuntime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor blocking() { return pool_.get_executor(); }

  // Starts `op` on the I/O threads; its result (or exception) arrives in the
  // future.
  template <typename T>
  std::future<T> spawn(asio::awaitable<T> op) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    asio::co_spawn(io_, fulfil(promise, std::move(op)), [](std::exception_ptr) {});
    return future;
  }

  // Runs `op` on the I/O threads and waits for its result on the calling
  // thread.
  template <typename T>
  T block_on(asio::awaitable<T> op) {
    return spawn(std::move(op)).get();
  }

 private:
  template <typename T>
  static asio::awaitable<void> fulfil(std::shared_ptr<std::promise<T>> promise, asio::awaitable<T> op) {
    try {
      promise->set_value(co_await std::move(op));
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  }

  asio::io_context io_;  // declared first, destroyed last
  asio::thread_pool pool_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace agent_core
