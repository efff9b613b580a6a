// The broker's stop flag as the bridge sees it: the listener publishes the
// flag it was given, and the installer-stop endpoint sets it from any task.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

namespace agent_core {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

struct BridgeStopSlot {
  std::mutex mutex;
  StopFlag flag;  // the last one stored; empty before the listener starts
};
BridgeStopSlot& bridge_stop_slot();

void publish_bridge_stop_flag(StopFlag flag);
// Sets the published flag, if any; true when this call is what set it, so
// the one stop that took effect says why.
bool signal_bridge_stop();

}  // namespace agent_core
