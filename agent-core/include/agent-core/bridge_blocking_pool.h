// The threads computer-use operations block on. One idle thread at a time
// looks out for a task for a short while before it sleeps, so tasks that
// come in close succession are taken up without a wake-up; otherwise a task
// wakes the thread that fell asleep last, whose processor is the likeliest
// to be still awake. A task never waits behind a running one while a thread
// is idle.
#pragma once

#include <asio/execution.hpp>
#include <asio/execution_context.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace agent_core {

class BlockingPool : public asio::execution_context {
 public:
  // How long an idle thread looks for a new task before it sleeps: a few
  // wake-ups' worth, spent by one thread at most.
  static constexpr std::chrono::microseconds kLookout{200};

  explicit BlockingPool(std::size_t threads);
  // join(), then the context's own end.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs every task given so far, and those they give, to its end, then
  // ends the threads.
  void join();

  class executor_type;
  executor_type get_executor() noexcept;

 private:
  struct Task {
    virtual ~Task() = default;
    virtual void run() = 0;
  };
  template <typename F>
  struct TaskOf final : Task {
    explicit TaskOf(F f) : f(std::move(f)) {}
    void run() override { f(); }
    F f;
  };
  struct Worker;

  void submit(std::unique_ptr<Task> task);
  void hand(Worker& worker, std::unique_ptr<Task> task);
  bool look_out(Worker& self, std::chrono::steady_clock::time_point until);
  void work(Worker& self);

  std::mutex mutex_;
  std::vector<std::unique_ptr<Worker>> workers_;
  // The one idle thread looking out for a task, if any: the next task goes
  // to it without a system call.
  Worker* lookout_ = nullptr;
  // Sleeping threads, the one that fell asleep last at the end.
  std::vector<Worker*> idle_;
  // Tasks given while every thread was busy.
  std::deque<std::unique_ptr<Task>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Never runs a task on the calling thread.
class BlockingPool::executor_type {
 public:
  explicit executor_type(BlockingPool& pool) noexcept : pool_(&pool) {}

  BlockingPool& query(asio::execution::context_t) const noexcept { return *pool_; }
  static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
    return asio::execution::blocking.never;
  }
  executor_type require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

  template <typename F>
  void execute(F&& f) const {
    pool_->submit(std::make_unique<TaskOf<std::decay_t<F>>>(std::forward<F>(f)));
  }

  friend bool operator==(const executor_type& a, const executor_type& b) noexcept { return a.pool_ == b.pool_; }
  friend bool operator!=(const executor_type& a, const executor_type& b) noexcept { return a.pool_ != b.pool_; }

 private:
  BlockingPool* pool_;
};

inline BlockingPool::executor_type BlockingPool::get_executor() noexcept { return executor_type(*this); }

}  // namespace agent_core
