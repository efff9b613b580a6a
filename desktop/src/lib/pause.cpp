#include "pause.h"

#include <memory>
#include <mutex>
#include <thread>

namespace desktop {
namespace {

std::mutex g_sleeper_mutex;
std::shared_ptr<const std::function<void(std::chrono::milliseconds)>> g_sleeper;

}  // namespace

void pause_for(std::chrono::milliseconds duration) {
  std::shared_ptr<const std::function<void(std::chrono::milliseconds)>> sleeper;
  {
    std::lock_guard lock(g_sleeper_mutex);
    sleeper = g_sleeper;
  }
  if (sleeper) {
    (*sleeper)(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

void set_pause_for_testing(std::function<void(std::chrono::milliseconds)> sleeper) {
  std::lock_guard lock(g_sleeper_mutex);
  g_sleeper = sleeper ? std::make_shared<const std::function<void(std::chrono::milliseconds)>>(std::move(sleeper))
                      : nullptr;
}

}  // namespace desktop
