// The pauses of the input routines and of acting. They go through one
// replaceable sleeper so that tests can run them on a virtual clock.
#pragma once

#include <chrono>
#include <functional>

namespace desktop {

// Sleeps the calling thread (or advances the test's clock).
void pause_for(std::chrono::milliseconds duration);

// Tests install their own sleeper; an empty function restores real sleeping.
// Process-wide: the input thread's pauses use it too.
void set_pause_for_testing(std::function<void(std::chrono::milliseconds)> sleeper);

}  // namespace desktop
