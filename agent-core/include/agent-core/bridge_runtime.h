// The asynchronous runtime the bridge runs on: I/O threads, each driving an
// I/O context of its own, and a blocking pool for computer-use operations.
// A context per thread keeps a connection's handlers on one thread without a
// strand and its scheduler free of contention between threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "agent-core/bridge_blocking_pool.h"

namespace agent_core {

// The tasks on the I/O contexts whose end the runtime's end waits for (the
// bridge's connections): a context that ended under one would leave it
// half-done, with its peers still posting to it.
class OpenTasks {
 public:
  void opened() { open_.fetch_add(1, std::memory_order_relaxed); }
  void closed() {
    if (open_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard lock(mutex_);
      none_.notify_all();
    }
  }
  // How many are open now.
  std::size_t count() const { return open_.load(std::memory_order_acquire); }
  void wait_until_none() {
    std::unique_lock lock(mutex_);
    none_.wait(lock, [this] { return open_.load(std::memory_order_acquire) == 0; });
  }

 private:
  std::atomic<std::size_t> open_{0};
  std::mutex mutex_;
  std::condition_variable none_;
};

class BridgeRuntime {
 public:
  // `io_threads` 0: one per logical processor. The blocking pool's 64
  // threads run as many operations at once; more wait their turn.
  explicit BridgeRuntime(std::size_t io_threads = 0, std::size_t blocking_threads = 64);
  // Waits for the open tasks (each bounded once the bridge has stopped: an
  // operation in progress runs to its end, and its answer is written within
  // about a second), then stops the I/O threads, waits for whatever is left on
  // the blocking pool, and only then lets the I/O contexts go, since those
  // operations complete into them. End the bridge first: a bridge still
  // listening keeps opening tasks.
  ~BridgeRuntime();
  BridgeRuntime(const BridgeRuntime&) = delete;
  BridgeRuntime& operator=(const BridgeRuntime&) = delete;

  // The first I/O context: where spawned tasks run.
  asio::io_context& io() { return *contexts_.front(); }
  // One executor per I/O thread, each driven by that thread alone.
  std::vector<asio::any_io_executor> io_executors();
  asio::any_io_executor blocking() { return pool_.get_executor(); }
  // Two threads for reading large request bodies: off the I/O threads, and
  // few, so a crowd of large bodies costs two cores at most.
  asio::any_io_executor parsing() { return parse_pool_.get_executor(); }
  // Where the bridge counts its connections (BridgeHost::open_connections).
  std::shared_ptr<OpenTasks> open_tasks() const { return open_tasks_; }

  // Starts `op` on the first I/O context; its result (or exception) arrives
  // in the future.
  template <typename T>
  std::future<T> spawn(asio::awaitable<T> op) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    asio::co_spawn(io(), fulfil(promise, std::move(op)), [](std::exception_ptr) {});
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

  using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;
  // Declared first, destroyed last.
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  BlockingPool pool_;
  asio::thread_pool parse_pool_{2};
  std::shared_ptr<OpenTasks> open_tasks_ = std::make_shared<OpenTasks>();
  std::vector<WorkGuard> work_;
  std::vector<std::thread> threads_;
};

}  // namespace agent_core
