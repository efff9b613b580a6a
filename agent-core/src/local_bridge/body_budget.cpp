#include "local_bridge/body_budget.h"

#include <algorithm>
#include <chrono>

#include <asio/post.hpp>

#include "common/room_shares.h"
#include "local_bridge/limits.h"
#include "platform/memory.h"

namespace agent_core {

namespace shares = common::room_shares;
using common::places::Account;

namespace {

void wake(const std::deque<std::shared_ptr<BodyWait>>& woken) {
  for (const auto& wait : woken) {
    asio::post(wait->timer.get_executor(), [wait] { wait->timer.cancel(); });
  }
}

}  // namespace

BodyReservation& BodyReservation::operator=(BodyReservation&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::move(other.budget_);
    bytes_ = other.bytes_;
    account_ = other.account_;
    granted_at_ = other.granted_at_;
  }
  return *this;
}

void BodyReservation::release() {
  if (budget_) budget_->give_back(bytes_, account_);
  budget_.reset();
}

bool BodyReservation::owed() const {
  return budget_ && budget_->owes(account_, granted_at_, std::chrono::steady_clock::now());
}

std::shared_ptr<BodyWait> BodyBudget::request(asio::any_io_executor executor, std::size_t bytes, bool whole,
                                              Account account) {
  auto wait = std::make_shared<BodyWait>(std::move(executor), std::min(bytes, capacity_), account);
  wait->whole = whole;
  std::deque<std::shared_ptr<BodyWait>> woken;
  {
    std::lock_guard lock(mutex_);
    const auto place = whole ? std::find_if(queue_.begin(), queue_.end(), [](const auto& w) { return !w->whole; })
                             : queue_.end();
    queue_.insert(place, wait);
    ++uses_[account].waits;
    // A newcomer's account may lower every share: nothing is granted past it
    // meanwhile, and the newcomer itself is granted here when its turn is now.
    grant_waiting(woken, wait.get());
  }
  wake(woken);
  return wait;
}

bool BodyReservation::wanted() const { return budget_ && budget_->wanted(); }

bool BodyBudget::wanted() const {
  std::lock_guard lock(mutex_);
  return !queue_.empty();
}

bool BodyBudget::contested() const {
  std::lock_guard lock(mutex_);
  return reserved_ * 2 >= capacity_ || !queue_.empty();
}

bool BodyBudget::granted(const BodyWait& wait) const {
  std::lock_guard lock(mutex_);
  return wait.granted;
}

bool BodyBudget::moved_since(std::chrono::steady_clock::time_point since) const {
  std::lock_guard lock(mutex_);
  return moved_ >= since;
}

bool BodyBudget::owes(Account account, std::chrono::steady_clock::time_point granted_at,
                      std::chrono::steady_clock::time_point now) const {
  // Room granted before anyone's account was asked for may be any account's,
  // the waiting caller's own among them: it is never owed, nor is room owed
  // to such a wait. It was granted with the room less than half held, and
  // ends with its body's deadline.
  if (account == common::places::kNotYetAsked) return false;
  std::lock_guard lock(mutex_);
  const auto own = uses_.find(account);
  if (own == uses_.end()) return false;
  const std::size_t each = share();
  // Accounts are few (the machine's users): a look at each is cheap.
  const bool another_waits = std::any_of(uses_.begin(), uses_.end(), [&](const auto& entry) {
    return entry.first != account && entry.first != common::places::kNotYetAsked && entry.second.waits > 0 &&
           entry.second.held < each;
  });
  return shares::yields(own->second.held, each, another_waits, granted_at, now);
}

BodyReservation BodyBudget::settle(const std::shared_ptr<BodyWait>& wait) {
  std::deque<std::shared_ptr<BodyWait>> woken;
  {
    std::lock_guard lock(mutex_);
    if (wait->granted) return BodyReservation(shared_from_this(), wait->bytes, wait->account, wait->granted_at);
    const auto at = std::find(queue_.begin(), queue_.end(), wait);
    if (at != queue_.end()) {
      queue_.erase(at);
      --uses_[wait->account].waits;
      forget_if_idle(wait->account);
    }
    // A large wait that leaves may let smaller ones behind it through, and an
    // account that leaves raises the others' shares.
    grant_waiting(woken);
  }
  wake(woken);
  return BodyReservation();
}

std::size_t BodyBudget::share() const { return shares::share(capacity_, uses_.size()); }

void BodyBudget::forget_if_idle(Account account) {
  const auto use = uses_.find(account);
  if (use != uses_.end() && use->second.held == 0 && use->second.waits == 0) uses_.erase(use);
}

void BodyBudget::grant_waiting(std::deque<std::shared_ptr<BodyWait>>& woken, const BodyWait* asked) {
  const std::size_t each = share();
  for (auto it = queue_.begin(); it != queue_.end();) {
    BodyWait& next = **it;
    Use& use = uses_[next.account];
    if (shares::may_grant(capacity_, reserved_, use.held, next.bytes, each)) {
      grant(next);
      if (&next != asked) woken.push_back(*it);
      it = queue_.erase(it);
      continue;
    }
    // A wait within its account's share keeps its turn: those behind it wait
    // until the room it needs is given back. One its share holds back (with
    // another account about) is passed over.
    const bool held_back_by_share = each < capacity_ && use.held != 0 && use.held + next.bytes > each;
    if (!held_back_by_share) break;
    ++it;
  }
}

void BodyBudget::grant(BodyWait& wait) {
  reserved_ += wait.bytes;
  Use& use = uses_[wait.account];
  use.held += wait.bytes;
  --use.waits;
  burst_peak_ = std::max(burst_peak_, reserved_);
  wait.granted = true;
  moved_ = std::chrono::steady_clock::now();
  wait.granted_at = moved_;
}

void BodyBudget::give_back(std::size_t bytes, Account account) {
  std::deque<std::shared_ptr<BodyWait>> woken;
  bool release_memory = false;
  {
    std::lock_guard lock(mutex_);
    reserved_ -= bytes;
    uses_[account].held -= bytes;
    forget_if_idle(account);
    moved_ = std::chrono::steady_clock::now();
    grant_waiting(woken);
    if (reserved_ == 0) {
      release_memory = burst_peak_ >= kBridgeBodyBurstGiveBack;
      burst_peak_ = 0;
    }
  }
  wake(woken);
  if (release_memory) platform::release_free_memory();
}

}  // namespace agent_core
