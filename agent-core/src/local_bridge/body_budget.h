// Room shared by the listener's connections, granted in turn: the bytes of
// request bodies held at once beyond each connection's allowance (and, as
// budgets of their own, the room for heads and for bodies within their
// allowance: limits.h). A connection that keeps a larger body reserves its
// whole declared length once its own allowance is full, before reading
// further, waiting its turn while the budget is spent: a granted reservation
// can always be filled, so bodies never wait on one another.
//
// Each room is shared among the accounts of the connections that hold or
// wait for it (common/room_shares.h): a wait that would take its account past
// its share is passed over while others' waits go on being granted, and a
// holder whose account holds more than its share while another's caller waits
// is told to give its room up (owes).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

#include "common/places.h"

namespace agent_core {

class BodyBudget;

// One connection's wait for its bytes. Its timer is cancelled on the wait's
// executor once they are granted, or when the connection is taken back.
struct BodyWait {
  BodyWait(asio::any_io_executor executor, std::size_t n, common::places::Account a)
      : timer(executor), bytes(n), account(a) {}
  asio::steady_timer timer;
  const std::size_t bytes;
  const common::places::Account account;
  bool granted = false;  // guarded by the budget's lock
  // The rest of its body had already arrived when it asked: it is read
  // through at once, so it is served before waits for bodies still coming.
  bool whole = false;
  // When the bytes were granted; guarded by the budget's lock.
  std::chrono::steady_clock::time_point granted_at{};
};

// Bytes granted, given back when it ends.
class BodyReservation {
 public:
  BodyReservation() = default;
  BodyReservation(std::shared_ptr<BodyBudget> budget, std::size_t bytes, common::places::Account account,
                  std::chrono::steady_clock::time_point granted_at)
      : budget_(std::move(budget)), bytes_(bytes), account_(account), granted_at_(granted_at) {}
  BodyReservation(BodyReservation&& other) noexcept
      : budget_(std::move(other.budget_)), bytes_(other.bytes_), account_(other.account_),
        granted_at_(other.granted_at_) {}
  BodyReservation& operator=(BodyReservation&& other) noexcept;
  ~BodyReservation() { release(); }
  explicit operator bool() const { return budget_ != nullptr; }
  void release();
  // Whether its account is to give this room up now to another's caller.
  bool owed() const;
  // Whether a connection waits for room of its budget.
  bool wanted() const;

 private:
  std::shared_ptr<BodyBudget> budget_;
  std::size_t bytes_ = 0;
  common::places::Account account_ = common::places::kOneAccount;
  std::chrono::steady_clock::time_point granted_at_{};
};

class BodyBudget : public std::enable_shared_from_this<BodyBudget> {
 public:
  explicit BodyBudget(std::size_t capacity) : capacity_(capacity) {}

  // Reserves `bytes` (at most the capacity) at once when they fit and nobody
  // waits before; otherwise queues the wait, whose timer is cancelled on the
  // wait's executor once they are granted. A `whole` body (its rest already
  // arrived) waits only behind other whole ones.
  std::shared_ptr<BodyWait> request(asio::any_io_executor executor, std::size_t bytes, bool whole,
                                    common::places::Account account);
  // After the wait's timer woke: the reservation when granted, else the wait
  // leaves the queue and the result is empty.
  BodyReservation settle(const std::shared_ptr<BodyWait>& wait);
  bool granted(const BodyWait& wait) const;
  // Whether a connection waits for room.
  bool wanted() const;
  // Whether half the room or more is held, or a connection waits for it: the
  // accounts of those who ask are worth knowing.
  bool contested() const;

  // Whether room was granted or given back since `since`.
  bool moved_since(std::chrono::steady_clock::time_point since) const;
  // Whether room of `account` granted at `granted_at` is to be given up now:
  // the account holds more than its share while another's caller waits.
  bool owes(common::places::Account account, std::chrono::steady_clock::time_point granted_at,
            std::chrono::steady_clock::time_point now) const;

 private:
  friend class BodyReservation;
  // What an account holds of the room and how many of its waits are queued.
  struct Use {
    std::size_t held = 0;
    std::size_t waits = 0;
  };
  void give_back(std::size_t bytes, common::places::Account account);
  // Under the lock.
  void grant(BodyWait& wait);
  std::size_t share() const;
  // The account's use, which counts among the room's accounts while it
  // holds or waits for any; forgotten when it does neither.
  void forget_if_idle(common::places::Account account);
  // Grants the waits that fit, in turn, passing over those their accounts'
  // shares hold back; under the lock. `asked` is granted without a wake.
  void grant_waiting(std::deque<std::shared_ptr<BodyWait>>& woken, const BodyWait* asked = nullptr);

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::size_t reserved_ = 0;
  std::deque<std::shared_ptr<BodyWait>> queue_;
  std::unordered_map<common::places::Account, Use> uses_;
  // The most held since the budget was last empty: a burst of large bodies
  // leaves the heap's free memory handed back.
  std::size_t burst_peak_ = 0;
  std::chrono::steady_clock::time_point moved_ = std::chrono::steady_clock::now();
};

}  // namespace agent_core
