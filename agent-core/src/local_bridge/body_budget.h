// The bytes of request bodies the listener holds at once beyond what each
// connection may hold on its own. A connection that keeps a larger body
// reserves its whole declared length before reading it, waiting its turn while
// the budget is spent: a granted reservation can always be filled, so bodies
// never wait on one another.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

namespace agent_core {

// What a connection may hold of its body without a reservation.
inline constexpr std::size_t kBridgeBodyAllowance = 65536;
// Room for eight bodies at the limit at once.
inline constexpr std::size_t kBridgeBodyBudget = 16u << 20;

class BodyBudget;

// One connection's wait for its bytes. Its timer expires at the connection's
// reading deadline; the wait ends earlier when the bytes are granted (the
// timer is cancelled on the wait's executor) or when the connection is cut.
struct BodyWait {
  BodyWait(asio::any_io_executor executor, std::size_t n, asio::steady_timer::time_point deadline)
      : timer(executor), bytes(n) {
    timer.expires_at(deadline);
  }
  asio::steady_timer timer;
  const std::size_t bytes;
  bool granted = false;  // guarded by the budget's lock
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
  // wait's executor once they are granted.
  std::shared_ptr<BodyWait> request(asio::any_io_executor executor, std::size_t bytes,
                                    asio::steady_timer::time_point deadline);
  // After the wait's timer woke: the reservation when granted, else the wait
  // leaves the queue and the result is empty.
  BodyReservation settle(const std::shared_ptr<BodyWait>& wait);
  bool granted(const BodyWait& wait) const;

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
};

}  // namespace agent_core
