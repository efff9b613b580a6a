#include "local_bridge/body_budget.h"

#include <algorithm>
#include <chrono>

#include <asio/post.hpp>

#include "local_bridge/limits.h"
#include "platform/memory.h"

namespace agent_core {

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
  }
  return *this;
}

void BodyReservation::release() {
  if (budget_) budget_->give_back(bytes_);
  budget_.reset();
}

std::shared_ptr<BodyWait> BodyBudget::request(asio::any_io_executor executor, std::size_t bytes, bool whole) {
  auto wait = std::make_shared<BodyWait>(std::move(executor), std::min(bytes, capacity_));
  wait->whole = whole;
  std::lock_guard lock(mutex_);
  const auto place = whole ? std::find_if(queue_.begin(), queue_.end(), [](const auto& w) { return !w->whole; })
                           : queue_.end();
  if (place == queue_.begin() && reserved_ + wait->bytes <= capacity_) {
    grant(*wait);
  } else {
    queue_.insert(place, wait);
  }
  return wait;
}

bool BodyBudget::wanted() const {
  std::lock_guard lock(mutex_);
  return !queue_.empty();
}

bool BodyBudget::granted(const BodyWait& wait) const {
  std::lock_guard lock(mutex_);
  return wait.granted;
}

bool BodyBudget::moved_since(std::chrono::steady_clock::time_point since) const {
  std::lock_guard lock(mutex_);
  return moved_ >= since;
}

BodyReservation BodyBudget::settle(const std::shared_ptr<BodyWait>& wait) {
  std::deque<std::shared_ptr<BodyWait>> woken;
  {
    std::lock_guard lock(mutex_);
    if (wait->granted) return BodyReservation(shared_from_this(), wait->bytes);
    const auto at = std::find(queue_.begin(), queue_.end(), wait);
    if (at != queue_.end()) queue_.erase(at);
    // A large wait that leaves may let smaller ones behind it through.
    grant_front(woken);
  }
  wake(woken);
  return BodyReservation();
}

void BodyBudget::grant_front(std::deque<std::shared_ptr<BodyWait>>& woken) {
  while (!queue_.empty() && reserved_ + queue_.front()->bytes <= capacity_) {
    auto next = std::move(queue_.front());
    queue_.pop_front();
    grant(*next);
    woken.push_back(std::move(next));
  }
}

void BodyBudget::grant(BodyWait& wait) {
  reserved_ += wait.bytes;
  burst_peak_ = std::max(burst_peak_, reserved_);
  wait.granted = true;
  moved_ = std::chrono::steady_clock::now();
  wait.granted_at = moved_.time_since_epoch().count();
}

void BodyBudget::give_back(std::size_t bytes) {
  std::deque<std::shared_ptr<BodyWait>> woken;
  bool release_memory = false;
  {
    std::lock_guard lock(mutex_);
    reserved_ -= bytes;
    moved_ = std::chrono::steady_clock::now();
    grant_front(woken);
    if (reserved_ == 0) {
      release_memory = burst_peak_ >= kBridgeBodyBurstGiveBack;
      burst_peak_ = 0;
    }
  }
  wake(woken);
  if (release_memory) platform::release_free_memory();
}

}  // namespace agent_core
