// Room shared by the listener's connections, granted in turn: the bytes of
// request bodies held at once beyond each connection's allowance (and, as
// budgets of their own, the room for heads and for bodies within their
// allowance: limits.h). A connection that keeps a larger body reserves its
// whole declared length once its own allowance is full, before reading
// further, waiting its turn while the budget is spent: a granted reservation
// can always be filled, so bodies never wait on one another.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

namespace agent_core {

class BodyBudget;

// One connection's wait for its bytes. Its timer is cancelled on the wait's
// executor once they are granted, or when the connection is taken back.
struct BodyWait {
  BodyWait(asio::any_io_executor executor, std::size_t n) : timer(executor), bytes(n) {}
  asio::steady_timer timer;
  const std::size_t bytes;
  bool granted = false;  // guarded by the budget's lock
  // The rest of its body had already arrived when it asked: it is read
  // through at once, so it is served before waits for bodies still coming.
  bool whole = false;
  // When the bytes were granted (steady clock, nanoseconds; 0: not yet).
  std::atomic<std::int64_t> granted_at{0};
};

// Bytes granted, given back when it ends.
class BodyReservation {
 public:
  BodyReservation() = default;
  BodyReservation(std::shared_ptr<BodyBudget> budget, std::size_t bytes) : budget_(std::move(budget)), bytes_(bytes) {}
  BodyReservation(BodyReservation&& other) noexcept : budget_(std::move(other.budget_)), bytes_(other.bytes_) {}
  BodyReservation& operator=(BodyReservation&& other) noexcept;
  ~BodyReservation() { release(); }
  explicit operator bool() const { return budget_ != nullptr; }
  void release();

 private:
  std::shared_ptr<BodyBudget> budget_;
  std::size_t bytes_ = 0;
};

class BodyBudget : public std::enable_shared_from_this<BodyBudget> {
 public:
  explicit BodyBudget(std::size_t capacity) : capacity_(capacity) {}

  // Reserves `bytes` (at most the capacity) at once when they fit and nobody
  // waits before; otherwise queues the wait, whose timer is cancelled on the
  // wait's executor once they are granted. A `whole` body (its rest already
  // arrived) waits only behind other whole ones.
  std::shared_ptr<BodyWait> request(asio::any_io_executor executor, std::size_t bytes, bool whole);
  // After the wait's timer woke: the reservation when granted, else the wait
  // leaves the queue and the result is empty.
  BodyReservation settle(const std::shared_ptr<BodyWait>& wait);
  bool granted(const BodyWait& wait) const;
  // Whether a connection waits for room.
  bool wanted() const;
  // Whether room was granted or given back since `since`.
  bool moved_since(std::chrono::steady_clock::time_point since) const;

 private:
  friend class BodyReservation;
  void give_back(std::size_t bytes);
  // Under the lock.
  void grant(BodyWait& wait);
  // Grants the waits at the queue's front that fit; under the lock.
  void grant_front(std::deque<std::shared_ptr<BodyWait>>& woken);

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::size_t reserved_ = 0;
  std::deque<std::shared_ptr<BodyWait>> queue_;
  // The most held since the budget was last empty: a burst of large bodies
  // leaves the heap's free memory handed back.
  std::size_t burst_peak_ = 0;
  std::chrono::steady_clock::time_point moved_ = std::chrono::steady_clock::now();
};

}  // namespace agent_core
