#include "agent-core/bridge_stop.h"

namespace agent_core {

BridgeStopSlot& bridge_stop_slot() {
  static BridgeStopSlot slot;
  return slot;
}

void publish_bridge_stop_flag(StopFlag flag) {
  auto& slot = bridge_stop_slot();
  std::lock_guard lock(slot.mutex);
  slot.flag = std::move(flag);
}

bool signal_bridge_stop() {
  auto& slot = bridge_stop_slot();
  std::lock_guard lock(slot.mutex);
  return slot.flag && !slot.flag->exchange(true);
}

}  // namespace agent_core
