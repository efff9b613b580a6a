// The single input thread: every synthetic key and pointer event of the
// process is produced on it, one job at a time in queue order, so the input
// of two operations never interleaves.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>

namespace desktop {

// A fault of the desktop's own threads ("failed to start input thread",
// "input thread stopped", "input thread dropped result", a watcher or overlay
// thread that cannot start). It ends the requesting operation instead of being
// answered as a value; the executor catches it at the operation's edge.
class ThreadFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One unit of work: the routine bound to its payload and to the reply slot of
// its requester. Destroying a job that never ran tells the requester so.
struct InputJob {
  std::function<void()> run;
  std::shared_ptr<void> reply_guard;  // marks the reply dropped when the job dies unrun
};

// Starts the input thread once per process (later calls do nothing). Throws
// ThreadFault("failed to start input thread") when it cannot start.
void spawn_input_thread();

// Queues a job on the input thread's channel, starting the thread first when
// needed; false when the channel no longer takes jobs.
bool queue_input_job(InputJob job);

// Ends the requesting operation with ThreadFault("input thread stopped")
// when a job was refused.
void expect_input_job_sent(bool sent);

namespace input_detail {

// The one-message reply channel of one job.
template <typename T>
struct Reply {
  std::mutex mutex;
  std::condition_variable ready;
  bool answered = false;
  bool dropped = false;
  std::optional<T> value;
  std::exception_ptr failure;

  void answer(std::optional<T> v, std::exception_ptr f) {
    std::lock_guard lock(mutex);
    value = std::move(v);
    failure = std::move(f);
    answered = true;
    ready.notify_all();
  }
  void drop() {
    std::lock_guard lock(mutex);
    if (!answered) dropped = true;
    ready.notify_all();
  }
  T wait() {
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return answered || dropped; });
    if (!answered) throw ThreadFault("input thread dropped result");
    if (failure) std::rethrow_exception(failure);
    return std::move(*value);
  }
};

}  // namespace input_detail

// A job for the input thread and the requester's end of its reply channel.
template <typename R>
struct PreparedInputJob {
  InputJob job;
  // Blocks until the job has run: its result, or the failure it raised
  // raised again; ThreadFault when the job died without running.
  std::function<R()> wait;
};

// Binds `routine` to a fresh one-message reply channel.
template <typename Routine>
auto make_input_job(Routine routine) -> PreparedInputJob<std::invoke_result_t<Routine&>> {
  using R = std::invoke_result_t<Routine&>;
  using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
  auto reply = std::make_shared<input_detail::Reply<Stored>>();
  // The guard's deleter runs when the job is destroyed, run or not.
  std::shared_ptr<void> guard(nullptr, [reply](void*) { reply->drop(); });
  PreparedInputJob<R> prepared;
  prepared.job.reply_guard = std::move(guard);
  prepared.job.run = [reply, routine = std::move(routine)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        routine();
        reply->answer(std::monostate{}, nullptr);
      } else {
        reply->answer(routine(), nullptr);
      }
    } catch (...) {
      reply->answer(std::nullopt, std::current_exception());
    }
  };
  prepared.wait = [reply]() -> R {
    if constexpr (std::is_void_v<R>) {
      reply->wait();
    } else {
      return reply->wait();
    }
  };
  return prepared;
}

// Runs `routine` on the input thread and blocks until it has run: its result
// is returned, and a failure it raised is raised again here; the input thread
// goes on with the next job either way. There is no time-out.
template <typename Routine>
auto run_on_input_thread(Routine routine) -> std::invoke_result_t<Routine&> {
  auto prepared = make_input_job(std::move(routine));
  expect_input_job_sent(queue_input_job(std::move(prepared.job)));
  return prepared.wait();
}

}  // namespace desktop
