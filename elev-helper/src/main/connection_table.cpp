#include "main/connection_table.h"

#include <algorithm>

namespace elev {

namespace {

// A full table looks again this often for a place that has freed.
constexpr auto kRoomCheck = std::chrono::milliseconds(10);

}  // namespace

ConnectionTable::ConnectionTable(std::size_t max, Clock::duration grace, std::size_t crowd)
    : max_(max), grace_(grace), crowd_(crowd) {}

ConnectionTable::Seating ConnectionTable::seat(Connection& c, Clock::time_point now) {
  std::lock_guard lock(mu_);
  Seating s;
  s.retry_at = now + kRoomCheck;
  if (stopped_) return s;
  if (live_ < max_) {
    ++live_;
    peak_ = std::max(peak_, live_);
  } else if (oldest_ != nullptr && oldest_->seated_at + grace_ <= now) {
    // Its place passes to the newcomer: the count stays.
    Connection& victim = *oldest_;
    unlink(victim);
    victim.taken_back = true;
    s.displaced = victim.shared_from_this();
  } else {
    if (oldest_ != nullptr) s.retry_at = std::min(s.retry_at, oldest_->seated_at + grace_);
    return s;
  }
  c.seated_at = now;
  append(c);
  s.seated = true;
  return s;
}

bool ConnectionTable::request_complete(Connection& c) {
  std::lock_guard lock(mu_);
  if (c.taken_back) return false;
  if (c.in_line) unlink(c);
  return true;
}

void ConnectionTable::answer_waits(Connection& c, Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (c.taken_back || stopped_) return;
  // Its chance starts now: the line stays in the order of its chances.
  c.seated_at = now;
  c.answer_waits = true;
  append(c);
}

ConnectionTable::Left ConnectionTable::leave(Connection& c) {
  std::lock_guard lock(mu_);
  Left left;
  if (c.taken_back) return left;  // its place went with it
  if (c.in_line) unlink(c);
  --live_;
  if (stopped_) {
    left.last_at_stop = live_ == 0;
  } else if (!giving_back_ && peak_ >= crowd_ && peak_ - live_ >= crowd_) {
    giving_back_ = true;
    left.crowd_gone = true;
  }
  return left;
}

ConnectionTable::Stopped ConnectionTable::stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  Stopped s;
  for (Connection* next = oldest_; next != nullptr;) {
    Connection& c = *next;
    next = c.newer;
    unlink(c);
    if (c.answer_waits) continue;
    c.taken_back = true;
    --live_;
    s.taken_back.push_back(c.shared_from_this());
  }
  s.empty = live_ == 0;
  return s;
}

void ConnectionTable::memory_given_back() {
  std::lock_guard lock(mu_);
  peak_ = live_;
  giving_back_ = false;
}

std::size_t ConnectionTable::live() const {
  std::lock_guard lock(mu_);
  return live_;
}

void ConnectionTable::append(Connection& c) {
  c.older = newest_;
  c.newer = nullptr;
  if (newest_ != nullptr) newest_->newer = &c;
  newest_ = &c;
  if (oldest_ == nullptr) oldest_ = &c;
  c.in_line = true;
}

void ConnectionTable::unlink(Connection& c) {
  (c.older != nullptr ? c.older->newer : oldest_) = c.newer;
  (c.newer != nullptr ? c.newer->older : newest_) = c.older;
  c.older = c.newer = nullptr;
  c.in_line = false;
}

}  // namespace elev
