#include "desktop/input_thread.h"

#include <deque>
#include <system_error>
#include <thread>

#include "input_thread_start.h"

namespace desktop {
namespace {

// The job channel. It is never destroyed (the thread that reads it is never
// joined and may still wait on it while the process exits), and its sending
// side is never closed, so the input thread lives as long as the process.
struct InputChannel {
  std::mutex mutex;
  std::condition_variable has_job;
  std::deque<InputJob> jobs;
};

std::once_flag g_spawn_once;
InputChannel* g_channel = nullptr;

void input_thread_main(InputChannel* channel) {
  input_thread_prologue();
  for (;;) {
    InputJob job;
    {
      std::unique_lock lock(channel->mutex);
      channel->has_job.wait(lock, [&] { return !channel->jobs.empty(); });
      job = std::move(channel->jobs.front());
      channel->jobs.pop_front();
    }
    job.run();
  }
}

}  // namespace

void spawn_input_thread() {
  std::call_once(g_spawn_once, [] {
    auto* channel = new InputChannel;
    try {
      std::thread(input_thread_main, channel).detach();
    } catch (const std::system_error&) {
      delete channel;
      // call_once lets a later request try again, which is as good as any.
      throw ThreadFault("failed to start input thread");
    }
    g_channel = channel;
  });
}

bool queue_input_job(InputJob job) {
  spawn_input_thread();
  {
    std::lock_guard lock(g_channel->mutex);
    g_channel->jobs.push_back(std::move(job));
  }
  g_channel->has_job.notify_one();
  return true;
}

void expect_input_job_sent(bool sent) {
  if (!sent) throw ThreadFault("input thread stopped");
}

}  // namespace desktop
