// Wall and monotonic clocks, replaceable by tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace common {

// Whole seconds since 1970-01-01 UTC (negative before 1970).
std::int64_t unix_now();
// Milliseconds since 1970-01-01 UTC.
std::int64_t unix_now_millis();
// Microseconds since 1970-01-01 UTC (the log line's time stamp).
std::int64_t unix_now_micros();

using MonoTime = std::chrono::steady_clock::time_point;
MonoTime mono_now();

// Tests install a clock of their own; passing an empty function restores the
// system clock. Both are process-wide. While a test clock is installed the
// finer wall readings are its seconds scaled up.
void set_unix_clock_for_testing(std::function<std::int64_t()> seconds);
void set_mono_clock_for_testing(std::function<MonoTime()> now);

}  // namespace common
