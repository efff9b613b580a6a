#include "desktop/act_session.h"

#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "desktop/input_thread.h"
#include "desktop/pointer_input.h"
#include "overlay/cursor_overlay.h"
#include "platform/synthetic_input.h"

namespace desktop {
namespace {

constexpr std::int32_t kVkQ = 0x51;

// The running watchers, by the flag they guard. An entry whose flag has
// expired belongs to a dropped context; its watcher is on its way out.
struct WatcherEntry {
  std::weak_ptr<std::atomic<bool>> flag;
  std::uint64_t watcher = 0;
};
struct WatcherRegistry {
  std::mutex mutex;
  std::map<const std::atomic<bool>*, WatcherEntry> running;
  std::uint64_t next_watcher = 1;
};
WatcherRegistry& watchers() {
  static auto* registry = new WatcherRegistry;  // watcher threads may outlive static destruction
  return *registry;
}

bool chord_down() {
  return platform::is_key_down(platform::kVkControl) && platform::is_key_down(platform::kVkMenu) &&
         platform::is_key_down(kVkQ);
}

// Called by a watcher that wants to end: it ends (and leaves the registry)
// unless a new session cleared the flag meanwhile, which it then keeps guarding.
bool may_end(const std::atomic<bool>* key, std::uint64_t id, const std::shared_ptr<std::atomic<bool>>& flag) {
  WatcherRegistry& registry = watchers();
  std::lock_guard lock(registry.mutex);
  if (flag && !flag->load()) return false;
  auto it = registry.running.find(key);
  if (it != registry.running.end() && it->second.watcher == id) registry.running.erase(it);
  return true;
}

void watch(std::weak_ptr<std::atomic<bool>> weak_flag, const std::atomic<bool>* key, std::uint64_t id) {
  for (;;) {
    std::shared_ptr<std::atomic<bool>> flag = weak_flag.lock();
    if (!flag) {
      may_end(key, id, nullptr);
      return;
    }
    if (chord_down()) {
      flag->exchange(true);
      unblock_input();
      if (may_end(key, id, flag)) return;
    } else if (flag->load() && may_end(key, id, flag)) {
      return;
    }
    flag.reset();  // the context may go while the watcher sleeps
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void ensure_watcher(const std::shared_ptr<std::atomic<bool>>& flag) {
  WatcherRegistry& registry = watchers();
  std::lock_guard lock(registry.mutex);
  auto it = registry.running.find(flag.get());
  if (it != registry.running.end()) {
    std::shared_ptr<std::atomic<bool>> owner = it->second.flag.lock();
    if (owner == flag) return;  // this context's watcher is running
  }
  std::uint64_t id = registry.next_watcher++;
  try {
    std::thread(watch, std::weak_ptr<std::atomic<bool>>(flag), flag.get(), id).detach();
  } catch (const std::system_error&) {
    throw ThreadFault("failed to start kill-switch watcher");
  }
  registry.running[flag.get()] = WatcherEntry{flag, id};
}

}  // namespace

void kill_switch_watch(std::weak_ptr<std::atomic<bool>> abort) {
  std::shared_ptr<std::atomic<bool>> flag = abort.lock();
  if (!flag) return;
  const std::atomic<bool>* key = flag.get();
  std::uint64_t id = 0;
  {
    WatcherRegistry& registry = watchers();
    std::lock_guard lock(registry.mutex);
    id = registry.next_watcher++;
    registry.running[key] = WatcherEntry{flag, id};
  }
  flag.reset();
  watch(std::move(abort), key, id);
}

bool kill_switch_watch_running(const DesktopContext& context) {
  WatcherRegistry& registry = watchers();
  std::lock_guard lock(registry.mutex);
  auto it = registry.running.find(context.abort.get());
  return it != registry.running.end() && it->second.flag.lock() == context.abort;
}

void start_act_session(DesktopContext& context) {
  context.abort->exchange(false);
  ensure_watcher(context.abort);
  start_cursor_overlay_once();
  context.takeover = true;
}

}  // namespace desktop
