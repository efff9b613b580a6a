#include "common/clock.h"

#include <limits>
#include <memory>
#include <mutex>

namespace common {
namespace {

// A test clock lives behind a shared pointer so that a reader can call it
// outside the lock while another thread replaces it.
template <typename F>
class Override {
 public:
  std::shared_ptr<const F> get() const {
    std::lock_guard lock(mu_);
    return fn_;
  }
  void set(F fn) {
    auto next = fn ? std::make_shared<const F>(std::move(fn)) : nullptr;
    std::lock_guard lock(mu_);
    fn_ = std::move(next);
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const F> fn_;
};

Override<std::function<std::int64_t()>>& unix_override() {
  static Override<std::function<std::int64_t()>> o;
  return o;
}

Override<std::function<MonoTime()>>& mono_override() {
  static Override<std::function<MonoTime()>> o;
  return o;
}

// Whole units since 1970, rounded towards minus infinity so that an instant
// before 1970 never reads as a later second than it is.
// Test clocks may sit at the ends of the range; scaling them saturates.
std::int64_t scale(std::int64_t seconds, std::int64_t factor) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  if (seconds > kMax / factor) return kMax;
  if (seconds < kMin / factor) return kMin;
  return seconds * factor;
}

template <typename Unit>
std::int64_t since_epoch(std::int64_t test_factor) {
  if (auto fn = unix_override().get()) return scale((*fn)(), test_factor);
  auto d = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::int64_t>(std::chrono::floor<Unit>(d).count());
}

}  // namespace

std::int64_t unix_now() { return since_epoch<std::chrono::seconds>(1); }
std::int64_t unix_now_millis() { return since_epoch<std::chrono::milliseconds>(1000); }
std::int64_t unix_now_micros() { return since_epoch<std::chrono::microseconds>(1000000); }

MonoTime mono_now() {
  if (auto fn = mono_override().get()) return (*fn)();
  return std::chrono::steady_clock::now();
}

void set_unix_clock_for_testing(std::function<std::int64_t()> seconds) { unix_override().set(std::move(seconds)); }
void set_mono_clock_for_testing(std::function<MonoTime()> now) { mono_override().set(std::move(now)); }

}  // namespace common
