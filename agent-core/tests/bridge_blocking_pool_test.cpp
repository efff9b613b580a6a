// The blocking pool: every task runs, none waits behind a running one while a
// thread is idle, join drains what is given, and it serves as an executor.
#include "agent-core/bridge_blocking_pool.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace agent_core {
namespace {

// A gate the tasks wait at until it opens.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  int arrived = 0;
  bool open = false;
  void pass() {
    std::unique_lock lock(mutex);
    ++arrived;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  void wait_for_arrivals(int n) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return arrived >= n; });
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

TEST(BlockingPool, AsManyTasksBlockAtOnceAsThereAreThreads) {
  // Given one by one, at once, and after a pause in which the threads went
  // to sleep: each task finds a thread of its own.
  for (const bool pause : {false, true}) {
    BlockingPool pool(8);
    Gate gate;
    for (int i = 0; i < 8; ++i) {
      if (pause) std::this_thread::sleep_for(BlockingPool::kLookout * 2);
      asio::post(pool.get_executor(), [&] { gate.pass(); });
    }
    gate.wait_for_arrivals(8);
    gate.release();
    pool.join();
    EXPECT_EQ(gate.arrived, 8) << "pause " << pause;
  }
}

TEST(BlockingPool, JoinRunsWhatWasQueuedAndWhatTasksGive) {
  std::atomic<int> ran{0};
  Gate gate;
  {
    BlockingPool pool(2);
    auto ex = pool.get_executor();
    for (int i = 0; i < 2; ++i) asio::post(ex, [&] { gate.pass(); });
    gate.wait_for_arrivals(2);
    // Both threads are busy: these wait in the queue, and each gives one more.
    for (int i = 0; i < 10; ++i) {
      asio::post(ex, [&, ex] {
        ++ran;
        asio::post(ex, [&] { ++ran; });
      });
    }
    gate.release();
    pool.join();
    EXPECT_EQ(ran.load(), 20);
  }
  EXPECT_EQ(ran.load(), 20);
}

asio::awaitable<std::thread::id> where() { co_return std::this_thread::get_id(); }

TEST(BlockingPool, CoroutinesRunOnItsThreadsAndComeBack) {
  BlockingPool pool(4);
  asio::io_context io;
  std::set<std::thread::id> seen;
  const std::thread::id io_thread = std::this_thread::get_id();
  auto caller = [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 100; ++i) {
      const std::thread::id ran_on = co_await asio::co_spawn(pool.get_executor(), where(), asio::use_awaitable);
      seen.insert(ran_on);
      EXPECT_EQ(std::this_thread::get_id(), io_thread);
    }
  };
  auto done = asio::co_spawn(io, caller(), asio::use_future);
  io.run();
  done.get();
  EXPECT_FALSE(seen.empty());
  EXPECT_EQ(seen.count(io_thread), 0u);
}

}  // namespace
}  // namespace agent_core
