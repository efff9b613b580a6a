#include "cuexec/breaker.h"

#include <atomic>
#include <chrono>

#include "presence/presence.h"

namespace agent_core {
namespace {

constexpr std::uint32_t kThreshold = 3;
constexpr std::int64_t kOpenWindowMs = 120000;

// Three separate atomics, no lock: operations that end together may
// interleave their updates, each of which is atomic on its own.
std::atomic<std::uint32_t> g_consecutive_failures{0};
std::atomic<std::uint64_t> g_last_failure_unix_ms{0};
std::atomic<bool> g_regrounded{false};

std::atomic<std::uint64_t (*)()> g_clock{nullptr};

}  // namespace

std::uint64_t unix_now_ms() {
  if (auto* clock = g_clock.load()) return clock();
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  return static_cast<std::uint64_t>(secs.count()) * 1000 + static_cast<std::uint64_t>(nanos.count()) / 1000000;
}

void set_unix_now_ms_for_testing(std::uint64_t (*clock)()) { g_clock.store(clock); }

bool breaker_open() {
  if (g_consecutive_failures.load() < kThreshold) return false;
  const auto diff = static_cast<std::int64_t>(unix_now_ms() - g_last_failure_unix_ms.load());
  if (diff < kOpenWindowMs + 1) return true;
  g_consecutive_failures.exchange(0);
  return false;
}

std::optional<std::string> breaker_refusal() {
  if (!breaker_open()) return std::nullopt;
  const std::string n = std::to_string(g_consecutive_failures.load());
  if (!g_regrounded.load()) {
    presence::publish_presence(
        presence::Status{"The last actions failed, so I'm checking the current screen before correcting course."});
    return "circuit_breaker_requires_regrounding: " + n +
           " consecutive actions failed. Re-observe or capture the target, diagnose the changed state, then "
           "issue one corrected attempt.";
  }
  presence::publish_presence(presence::Prompt{
      std::to_string(kThreshold) +
          " attempted changes failed, so I've paused further changes while the AI diagnoses the cause. Allow "
          "permits one corrected attempt; Not now stops here.",
      "permit one corrected attempt"});
  return "circuit breaker: " + n + " consecutive actions failed \xE2\x80\x94 paused for a human. Reset to continue.";
}

void breaker_count_act(bool failed) {
  if (failed) {
    g_consecutive_failures.fetch_add(1);
    g_last_failure_unix_ms.exchange(unix_now_ms());
  } else {
    g_consecutive_failures.exchange(0);
    g_regrounded.exchange(false);
  }
}

void breaker_note_regrounding() {
  if (!breaker_open()) return;
  if (!g_regrounded.exchange(true)) {
    g_consecutive_failures.exchange(0);
    presence::publish_presence(
        presence::Status{"I refreshed my view of the screen and am trying one corrected action."});
  }
}

BreakerValues breaker_values() {
  return {g_consecutive_failures.load(), g_last_failure_unix_ms.load(), g_regrounded.load()};
}

void set_breaker_values_for_testing(const BreakerValues& values) {
  g_consecutive_failures.store(values.consecutive_failures);
  g_last_failure_unix_ms.store(values.last_failure_unix_ms);
  g_regrounded.store(values.regrounded);
}

}  // namespace agent_core
