#include "common/places.h"

#include <algorithm>

namespace common::places {

namespace {

// The queue a stage waits in while it may be displaced.
int queue_of(Stage stage) {
  switch (stage) {
    case Stage::reading:
    case Stage::answering:
      return kStalledQueue;
    case Stage::lingering:
      return kLingeringQueue;
    case Stage::serving:
    case Stage::answering_work:
      break;
  }
  return kNoQueue;
}

}  // namespace

bool arrives_in_time(std::uint64_t arrived, Clock::duration over, std::uint64_t missing, Clock::duration left,
                     Clock::duration grace) {
  if (missing == 0) return true;
  if (left <= Clock::duration::zero()) return false;
  // arrived / over >= missing / left, without a division by a span of 0.
  const double over_s = std::chrono::duration<double>(std::max(over, grace)).count();
  const double left_s = std::chrono::duration<double>(left).count();
  return static_cast<double>(arrived) * left_s >= static_cast<double>(missing) * over_s;
}

std::size_t places_for(std::uint64_t open_file_limit, std::size_t most, std::uint64_t own) {
  const std::uint64_t held = kReservedDescriptors + own;
  const std::uint64_t room = open_file_limit > held + kFewestPlaces ? open_file_limit - held : kFewestPlaces;
  return static_cast<std::size_t>(std::min<std::uint64_t>(room, most));
}

PlaceTable::PlaceTable(Rules rules) : rules_(rules) {}

Place* PlaceTable::pick(Clock::time_point now, Clock::time_point* eligible_at, std::size_t floor) const {
  // The front of each queue has gone longest without progress in it; of the
  // fronts past their grace, the one of the account holding the most gives
  // way, and of that account's, the one stalled longest.
  Place* chosen = nullptr;
  std::size_t chosen_held = 0;
  const Clock::duration grace[2] = {rules_.stall_grace, rules_.linger_grace};
  for (const auto& [key, account] : accounts_) {
    if (account.held == 0 || account.held < floor) continue;
    for (int queue : {kStalledQueue, kLingeringQueue}) {
      Place* front = account.oldest[queue];
      if (front == nullptr) continue;
      const Clock::time_point due = front->progress_at + grace[queue];
      if (due > now) {
        if (eligible_at != nullptr) *eligible_at = std::min(*eligible_at, due);
        continue;
      }
      if (chosen == nullptr || account.held > chosen_held ||
          (account.held == chosen_held && front->progress_at < chosen->progress_at)) {
        chosen = front;
        chosen_held = account.held;
      }
    }
  }
  return chosen;
}

std::shared_ptr<void> PlaceTable::take_back(Place& p) {
  unlink(p);
  release(p);
  p.taken_back = true;
  return p.owner.lock();
}

PlaceTable::Seating PlaceTable::seat(Place& p, Clock::time_point now, bool accounts_asked) {
  std::lock_guard lock(mu_);
  Seating s;
  s.retry_at = now + kSeatRetryInterval;
  if (stopped_) return s;
  if (!accounts_asked && live_ * 2 >= rules_.places) {
    if (p.account == kNotYetAsked || held_not_yet_asked() > 0) {
      s.ask_accounts = true;
      return s;
    }
  }
  AccountPlaces& own = account_seen(p.account);
  if (live_ < rules_.places) {
    ++live_;
    peak_ = std::max(peak_, live_);
  } else {
    // An owner already let go is leaving by itself and waits for this lock:
    // its place goes to the newcomer all the same.
    Place* victim = pick_for(own, now, &s.retry_at);
    if (victim == nullptr) {
      s.turned_away = turns_away(own) && !(rules_.sole_account_waits && holds_every_place_alone(own));
      return s;
    }
    s.displaced = take_back(*victim);
    s.give_back_memory = tell_give_back(++displaced_ >= rules_.places);
  }
  hold(p, own);
  p.stage = Stage::reading;
  p.progress_at = now;
  p.seated = true;
  p.taken_back = false;
  append(p, kStalledQueue);
  s.seated = true;
  return s;
}

PlaceTable::Vacancy PlaceTable::vacancy(Clock::time_point now, Clock::time_point* retry_at) const {
  std::lock_guard lock(mu_);
  Clock::time_point next = now + kSeatRetryInterval;
  Vacancy v = Vacancy::none;
  if (stopped_) {
    v = Vacancy::none;
  } else if (live_ < rules_.places) {
    v = Vacancy::free;
  } else if (pick(now, &next) != nullptr) {
    v = Vacancy::by_displacing;
  }
  if (retry_at != nullptr) *retry_at = next;
  return v;
}

PlaceTable::Displacement PlaceTable::displace_one(Clock::time_point now) {
  std::lock_guard lock(mu_);
  Displacement d;
  Place* victim = pick(now, nullptr);
  if (victim == nullptr) return d;
  // Its place is free now; the newcomer takes one through seat().
  --live_;
  d.displaced = take_back(*victim);
  d.give_back_memory = tell_give_back(++displaced_ >= rules_.places);
  return d;
}

bool PlaceTable::tell_give_back(bool due) {
  if (!due || give_back_pending_) return false;
  give_back_pending_ = true;
  return true;
}

void PlaceTable::progress(Place& p, std::size_t bytes, Clock::time_point now) {
  if (bytes == 0) return;
  // Whole nanoseconds; a pace of 0 would hold every place to its grace alone.
  const std::uint64_t pace = std::max<std::uint64_t>(rules_.least_pace, 1);
  const std::uint64_t ns = bytes >= pace * 1000 ? 1'000'000'000'000ull : bytes * 1'000'000'000ull / pace;
  const auto worth = std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns));
  std::lock_guard lock(mu_);
  if (!p.seated || p.taken_back || p.stage == Stage::answering) return;
  const Clock::time_point earned = std::min(now, p.progress_at + worth);
  if (earned <= p.progress_at) return;
  p.progress_at = earned;
  move_on(p);
}

void PlaceTable::renew(Place& p, Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (!p.seated || p.taken_back || now <= p.progress_at) return;
  p.progress_at = now;
  move_on(p);
}

bool PlaceTable::enter(Place& p, Stage stage, Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (!p.seated) return true;  // served without a table's place
  if (p.taken_back) return false;
  unlink(p);
  p.stage = stage;
  p.progress_at = now;
  if (const int queue = queue_of(stage); queue != kNoQueue) append(p, queue);
  return true;
}

PlaceTable::AfterLeave PlaceTable::leave(Place& p) {
  std::lock_guard lock(mu_);
  AfterLeave after;
  if (!p.seated) return after;
  p.seated = false;
  if (p.taken_back) return after;  // its place went with it
  unlink(p);
  release(p);
  after.wake_waiting = live_ >= rules_.places && !stopped_;
  --live_;
  if (stopped_) {
    after.last_at_stop = live_ == 0;
  } else {
    after.give_back_memory =
        tell_give_back(peak_ >= rules_.give_back_fall && peak_ - live_ >= rules_.give_back_fall);
  }
  return after;
}

PlaceTable::Stopped PlaceTable::stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  Stopped s;
  for (auto& [key, account] : accounts_) {
    for (Place* next = account.oldest[kStalledQueue]; next != nullptr;) {
      Place& p = *next;
      next = p.newer;
      if (p.stage != Stage::reading) continue;
      --live_;
      if (auto owner = take_back(p)) s.taken_back.push_back(std::move(owner));
    }
  }
  s.empty = live_ == 0;
  return s;
}

bool PlaceTable::stopped() const {
  std::lock_guard lock(mu_);
  return stopped_;
}

void PlaceTable::memory_given_back() {
  std::lock_guard lock(mu_);
  peak_ = live_;
  displaced_ = 0;
  give_back_pending_ = false;
}

std::size_t PlaceTable::not_yet_asked() const {
  std::lock_guard lock(mu_);
  return held_not_yet_asked();
}

std::size_t PlaceTable::held_not_yet_asked() const {
  const auto it = accounts_.find(kNotYetAsked);
  return it == accounts_.end() ? 0 : it->second.held;
}

Account PlaceTable::account_of(const Place& p) const {
  std::lock_guard lock(mu_);
  return p.account;
}

void PlaceTable::assign(Place& p, Account account) {
  std::lock_guard lock(mu_);
  if (!p.seated || p.taken_back || p.holder == nullptr || p.account != kNotYetAsked || account == kNotYetAsked) return;
  const int queue = p.queue;
  unlink(p);
  release(p);
  p.account = account;
  hold(p, account_seen(account));
  if (queue != kNoQueue) append(p, queue);
}

std::size_t PlaceTable::live() const {
  std::lock_guard lock(mu_);
  return live_;
}

void PlaceTable::append(Place& p, int queue) {
  // Its standing is nearly always the newest; times taken on other threads
  // just before may be a little later, and a place given its account keeps
  // its older standing (assigned oldest first, each lands near the end).
  Place* next = nullptr;
  for (Place* q = p.holder->newest[queue]; q != nullptr && q->progress_at > p.progress_at; q = q->older) next = q;
  link_before(p, next, queue);
}

void PlaceTable::link_before(Place& p, Place* next, int queue) {
  AccountPlaces& a = *p.holder;
  Place* const older = next != nullptr ? next->older : a.newest[queue];
  p.older = older;
  p.newer = next;
  (older != nullptr ? older->newer : a.oldest[queue]) = &p;
  (next != nullptr ? next->older : a.newest[queue]) = &p;
  p.queue = static_cast<std::int8_t>(queue);
}

void PlaceTable::move_on(Place& p) {
  // Its standing grew: it moves toward the newest end, past those it now
  // stands after. A caller that keeps up lands at that end, a trickle a few
  // places on from where it was: the walk goes from both ends at once, so it
  // costs the shorter of the two.
  const int queue = p.queue;
  if (queue == kNoQueue) return;
  Place* ahead = p.newer;                   // from p on: the first that stands after it
  Place* behind = p.holder->newest[queue];  // from the end back: the last it stands after
  for (;;) {
    if (ahead == nullptr || ahead->progress_at > p.progress_at) break;
    ahead = ahead->newer;
    if (behind == &p) return;  // all that are newer stand after it: it stays
    if (behind->progress_at <= p.progress_at) {
      ahead = behind->newer;
      break;
    }
    behind = behind->older;
  }
  if (ahead == p.newer) return;
  unlink(p);
  link_before(p, ahead, queue);
}

void PlaceTable::unlink(Place& p) {
  if (p.queue == kNoQueue) return;
  const int queue = p.queue;
  AccountPlaces& a = *p.holder;
  (p.older != nullptr ? p.older->newer : a.oldest[queue]) = p.newer;
  (p.newer != nullptr ? p.newer->older : a.newest[queue]) = p.older;
  p.older = p.newer = nullptr;
  p.queue = kNoQueue;
}

// Accounts.

AccountPlaces& PlaceTable::account_seen(Account account) {
  auto [it, added] = accounts_.try_emplace(account);
  if (added) {
    // Accounts come and go with the machine's users, few: those that hold
    // nothing are forgotten as another comes.
    for (auto i = accounts_.begin(); i != accounts_.end();) {
      const bool forgotten = i->second.held == 0 && i != it;
      i = forgotten ? accounts_.erase(i) : std::next(i);
    }
  }
  return it->second;
}

std::size_t PlaceTable::share() const {
  return std::max<std::size_t>(rules_.places / std::max<std::size_t>(accounts_holding_, 1), 1);
}

Place* PlaceTable::pick_for(const AccountPlaces& own, Clock::time_point now, Clock::time_point* eligible_at) const {
  if (own.held < share()) {
    if (Place* p = most_displaceable_above(own.held)) return p;
  }
  return pick(now, eligible_at, own.held);
}

Place* PlaceTable::most_displaceable_above(std::size_t held) const {
  // Of the account holding the most that has a displaceable place, the one
  // nearest its turn to give way: the front of a queue whose grace ends first.
  const Clock::duration grace[2] = {rules_.stall_grace, rules_.linger_grace};
  Place* chosen = nullptr;
  std::size_t chosen_held = 0;
  Clock::time_point chosen_due{};
  for (const auto& [key, account] : accounts_) {
    if (account.held <= held || account.held < chosen_held) continue;
    for (int queue : {kStalledQueue, kLingeringQueue}) {
      Place* front = account.oldest[queue];
      if (front == nullptr) continue;
      const Clock::time_point due = front->progress_at + grace[queue];
      if (chosen == nullptr || account.held > chosen_held || due < chosen_due) {
        chosen = front;
        chosen_held = account.held;
        chosen_due = due;
      }
    }
  }
  return chosen;
}

bool PlaceTable::holds_every_place_alone(const AccountPlaces& own) const { return own.held == live_; }

bool PlaceTable::turns_away(const AccountPlaces& own) const {
  // One that holds few waits for the serving to end; one at its share would
  // only keep the system's queue, and whoever is in it, waiting.
  return own.held >= share();
}

void PlaceTable::hold(Place& p, AccountPlaces& account) {
  p.holder = &account;
  if (account.held++ == 0) ++accounts_holding_;
}

void PlaceTable::release(Place& p) {
  if (p.holder == nullptr) return;
  if (--p.holder->held == 0) --accounts_holding_;
  p.holder = nullptr;
}

}  // namespace common::places
