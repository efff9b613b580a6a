#include <mutex>

#include "presence/presence.h"

namespace presence {
namespace {

struct Slot {
  std::mutex mutex;
  PresenceState state{Hidden{}};
};

Slot& slot() {
  static Slot s;
  return s;
}

}  // namespace

void publish_presence(const PresenceState& state) {
  PresenceState copy = state;  // copied outside the lock; the old state dies outside it too
  Slot& s = slot();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.state.swap(copy);
  }
}

PresenceState current_presence() {
  Slot& s = slot();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.state;
}

}  // namespace presence
