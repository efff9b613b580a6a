// The deadline of one phase of a connection's exchange (reading a request,
// writing its answer), as both local servers keep it.
//
// The deadline is a time point the caller fixes (the phase's start plus its
// allowance); the timer is armed only when a wait begins: most requests
// arrive whole at the first read and most answers leave at the first write,
// so they never pay for a timer. When the time passes while the phase still
// runs, the deadline does what its owner gave it (close the stream, cancel
// the socket's reads), which ends the wait; it runs on the connection's own
// executor, so never at the same time as the exchange. Ending the phase, or
// fixing the next phase's deadline, makes a firing that comes late (already
// queued behind the exchange) touch nothing. Whether a deadline passed stays
// readable afterwards. A wait that is the server's own (the bridge's wait for
// body room) pauses the deadline and resumes it with the time that was left.
//
// A late firing reads a small record that outlives the deadline: an owner
// that already shares what the firing acts on gives the record a place in it,
// so a wait costs no allocation; otherwise the deadline makes one at its
// first wait. The firing holds the record, and through it the owner.
//
// Header-only, beside the streams it serves: it is Asio's timer, which the
// OS-free common library does not depend on.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

namespace platform {

// What a firing reads, whenever it comes.
struct PhaseRecord {
  std::uint32_t phase = 0;  // counts the phases whose timer was armed and ended
  bool passed = false;      // a deadline passed while its phase ran
};

template <class OnPass>
class PhaseDeadline {
 public:
  using Clock = asio::steady_timer::clock_type;

  PhaseDeadline(asio::any_io_executor executor, Clock::time_point at, OnPass on_pass,
                std::shared_ptr<PhaseRecord> record = {})
      : executor_(std::move(executor)), at_(at), on_pass_(std::move(on_pass)), record_(std::move(record)) {}
  PhaseDeadline(const PhaseDeadline&) = delete;
  PhaseDeadline& operator=(const PhaseDeadline&) = delete;
  ~PhaseDeadline() { end_phase(); }

  // A wait begins: the timer runs to at(), unless it runs already.
  void arm() {
    if (armed_) return;
    armed_ = true;
    if (!record_) record_ = std::make_shared<PhaseRecord>();
    if (!timer_) timer_.emplace(executor_);
    timer_->expires_at(at_);
    // A firing whose phase is still the record's finds this deadline alive:
    // ending the phase, as the destructor does, moves the record on first.
    timer_->async_wait([this, record = record_, phase = record_->phase](const std::error_code& ec) {
      if (ec || record->phase != phase) return;
      record->passed = true;
      on_pass_();
    });
  }
  // The phase is over: a firing still to come touches nothing.
  void end_phase() {
    if (!std::exchange(armed_, false)) return;
    ++record_->phase;
    timer_->cancel();
  }
  // The next phase runs until `at`; its timer is armed at its first wait.
  void next_phase(Clock::time_point at) {
    end_phase();
    at_ = at;
  }
  // A wait that is the server's own does not count: the time left is kept
  // until resume(), and the timer armed again at the next wait.
  Clock::duration pause() {
    const Clock::duration left = at_ - Clock::now();
    end_phase();
    return left;
  }
  void resume(Clock::duration left) { at_ = Clock::now() + left; }

  Clock::time_point at() const { return at_; }
  bool passed() const { return record_ && record_->passed; }

 private:
  asio::any_io_executor executor_;
  Clock::time_point at_;
  OnPass on_pass_;
  std::shared_ptr<PhaseRecord> record_;  // made at the first wait unless given
  std::optional<asio::steady_timer> timer_;
  bool armed_ = false;
};

}  // namespace platform
