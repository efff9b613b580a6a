// Test-only: waits for a state that another thread or process brings about
// (a process started or gone, a file written, a window shown, a count
// reached).
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace kx_test {

// A guard against a hang, not a measure of speed: a test waits for the event
// and this limit only ends a wait that would never end. A loaded machine of
// two processors takes seconds to start or end a process.
inline constexpr std::chrono::seconds kEventuallyLimit{60};

// True as soon as `condition` holds; false when it still does not after
// `limit`. Asked again at once, then after pauses that grow to 10 ms, so a
// state that comes quickly is seen quickly and a long wait costs little.
template <typename Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds limit = kEventuallyLimit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  std::chrono::milliseconds pause{1};
  while (std::chrono::steady_clock::now() < give_up) {
    if (condition()) return true;
    std::this_thread::sleep_for(pause);
    pause = std::min(2 * pause, std::chrono::milliseconds(10));
  }
  return condition();
}

}  // namespace kx_test
