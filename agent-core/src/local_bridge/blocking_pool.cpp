#include "agent-core/bridge_blocking_pool.h"

#include <condition_variable>

namespace agent_core {

namespace {

// A worker's signal.
constexpr int kWaiting = 0;
constexpr int kHanded = 1;
constexpr int kEnd = 2;

}  // namespace

// A worker looks out by reading its signal; it sleeps on its own condition
// (not on the atomic, whose wait some standard libraries of the Windows
// build can miss a notification of), and is notified only when asleep.
struct BlockingPool::Worker {
  std::atomic<int> signal{kWaiting};
  // Written before the signal turns to kHanded.
  std::unique_ptr<Task> task;
  std::mutex mutex;
  std::condition_variable wake;
  bool asleep = false;  // guarded by `mutex`

  void notify() {
    bool sleeping = false;
    {
      std::lock_guard lock(mutex);
      sleeping = asleep;
    }
    if (sleeping) wake.notify_one();
  }
  int sleep() {
    std::unique_lock lock(mutex);
    asleep = true;
    wake.wait(lock, [this] { return signal.load(std::memory_order_acquire) != kWaiting; });
    asleep = false;
    return signal.load(std::memory_order_acquire);
  }
};

BlockingPool::BlockingPool(std::size_t threads) {
  if (threads == 0) threads = 1;
  workers_.reserve(threads);
  idle_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) workers_.push_back(std::make_unique<Worker>());
  threads_.reserve(threads);
  for (auto& worker : workers_) threads_.emplace_back([this, w = worker.get()] { work(*w); });
}

BlockingPool::~BlockingPool() { join(); }

void BlockingPool::join() {
  std::vector<Worker*> ending;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Nothing is queued while a thread is idle: the idle ones may end now,
    // the busy ones end once the queue is empty.
    ending.swap(idle_);
    if (lookout_) ending.push_back(std::exchange(lookout_, nullptr));
  }
  for (Worker* worker : ending) hand(*worker, nullptr);
  for (auto& thread : threads_) {
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
  }
}

void BlockingPool::hand(Worker& worker, std::unique_ptr<Task> task) {
  const int signal = task ? kHanded : kEnd;
  worker.task = std::move(task);
  worker.signal.store(signal, std::memory_order_release);
  worker.notify();
}

void BlockingPool::submit(std::unique_ptr<Task> task) {
  Worker* taker = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (lookout_) {
      taker = std::exchange(lookout_, nullptr);
    } else if (!idle_.empty()) {
      taker = idle_.back();
      idle_.pop_back();
    } else {
      queue_.push_back(std::move(task));
      return;
    }
    // Handed under the lock: a lookout giving up its watch sees it.
    taker->task = std::move(task);
    taker->signal.store(kHanded, std::memory_order_release);
  }
  // No system call while the worker is still looking out.
  taker->notify();
}

// Whether a task or the end was handed over: waits `until` at most.
bool BlockingPool::look_out(Worker& self, std::chrono::steady_clock::time_point until) {
  while (self.signal.load(std::memory_order_acquire) == kWaiting) {
    if (std::chrono::steady_clock::now() >= until) return false;
  }
  return true;
}

void BlockingPool::work(Worker& self) {
  for (;;) {
    std::unique_ptr<Task> task;
    bool looking_out = false;
    {
      std::lock_guard lock(mutex_);
      if (!queue_.empty()) {
        task = std::move(queue_.front());
        queue_.pop_front();
      } else if (stopping_) {
        return;
      } else {
        self.signal.store(kWaiting, std::memory_order_relaxed);
        looking_out = lookout_ == nullptr;
        if (looking_out) {
          lookout_ = &self;
        } else {
          idle_.push_back(&self);
        }
      }
    }
    if (!task) {
      if (looking_out && !look_out(self, std::chrono::steady_clock::now() + kLookout)) {
        std::lock_guard lock(mutex_);
        // Still unclaimed: it sleeps like the others.
        if (lookout_ == &self) {
          lookout_ = nullptr;
          idle_.push_back(&self);
        }
      }
      if (self.sleep() == kEnd) return;
      task = std::move(self.task);
    }
    task->run();
  }
}

}  // namespace agent_core
