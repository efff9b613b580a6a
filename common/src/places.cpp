#include "common/places.h"

#include <algorithm>

namespace common::places {

namespace {

constexpr int kStalledLine = 0;
constexpr int kLingeringLine = 1;

// The line a stage waits in while it may be displaced, or -1.
int line_of(Stage stage) {
  switch (stage) {
    case Stage::reading:
    case Stage::answering:
      return kStalledLine;
    case Stage::lingering:
      return kLingeringLine;
    case Stage::serving:
    case Stage::answering_work:
      break;
  }
  return -1;
}

}  // namespace

std::size_t places_for(std::uint64_t open_file_limit, std::size_t most) {
  // Each connection holds one descriptor; a limit too small for the reserve
  // still leaves a few places, so the server serves someone.
  constexpr std::size_t kFewest = 8;
  const std::uint64_t room = open_file_limit > kReservedDescriptors + kFewest ? open_file_limit - kReservedDescriptors
                                                                             : kFewest;
  return static_cast<std::size_t>(std::min<std::uint64_t>(room, most));
}

PlaceTable::PlaceTable(Rules rules) : rules_(rules) {}

Place* PlaceTable::pick(Clock::time_point now, Clock::time_point* eligible_at) const {
  // The front of each line has gone longest without progress in it; of the
  // fronts past their grace, the one stalled longest gives way.
  Place* chosen = nullptr;
  const Clock::duration grace[2] = {rules_.stall_grace, rules_.linger_grace};
  for (int line : {kStalledLine, kLingeringLine}) {
    Place* front = oldest_[line];
    if (front == nullptr) continue;
    const Clock::time_point due = front->progress_at + grace[line];
    if (due > now) {
      if (eligible_at != nullptr) *eligible_at = std::min(*eligible_at, due);
      continue;
    }
    if (chosen == nullptr || front->progress_at < chosen->progress_at) chosen = front;
  }
  return chosen;
}

std::shared_ptr<void> PlaceTable::take_back(Place& p) {
  unlink(p);
  p.taken_back = true;
  return p.owner.lock();
}

PlaceTable::Seating PlaceTable::seat(Place& p, Clock::time_point now) {
  std::lock_guard lock(mu_);
  Seating s;
  s.retry_at = now + kRoomCheck;
  if (stopped_) return s;
  if (live_ < rules_.places) {
    ++live_;
    peak_ = std::max(peak_, live_);
  } else {
    // An owner already let go is leaving by itself and waits for this lock:
    // its place goes to the newcomer all the same.
    Place* victim = pick(now, &s.retry_at);
    if (victim == nullptr) return s;
    s.displaced = take_back(*victim);
  }
  p.stage = Stage::reading;
  p.progress_at = now;
  p.seated = true;
  p.taken_back = false;
  append(p, kStalledLine);
  s.seated = true;
  return s;
}

PlaceTable::Room PlaceTable::room(Clock::time_point now, Clock::time_point* retry_at) const {
  std::lock_guard lock(mu_);
  Clock::time_point next = now + kRoomCheck;
  Room r = Room::none;
  if (stopped_) {
    r = Room::none;
  } else if (live_ < rules_.places) {
    r = Room::free;
  } else if (pick(now, &next) != nullptr) {
    r = Room::displace;
  }
  if (retry_at != nullptr) *retry_at = next;
  return r;
}

std::shared_ptr<void> PlaceTable::displace_one(Clock::time_point now) {
  std::lock_guard lock(mu_);
  Place* victim = pick(now, nullptr);
  if (victim == nullptr) return nullptr;
  // Its place is free now; the newcomer takes one through seat().
  --live_;
  return take_back(*victim);
}

void PlaceTable::progress(Place& p, Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (!p.seated || p.taken_back) return;
  p.progress_at = now;
  const int line = p.line;
  if (line < 0 || newest_[line] == &p) return;
  unlink(p);
  append(p, line);
}

bool PlaceTable::enter(Place& p, Stage stage, Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (!p.seated) return true;  // served without a table's place
  if (p.taken_back) return false;
  if (p.line >= 0) unlink(p);
  p.stage = stage;
  p.progress_at = now;
  if (const int line = line_of(stage); line >= 0) append(p, line);
  return true;
}

PlaceTable::Left PlaceTable::leave(Place& p) {
  std::lock_guard lock(mu_);
  Left left;
  if (!p.seated) return left;
  p.seated = false;
  if (p.taken_back) return left;  // its place went with it
  if (p.line >= 0) unlink(p);
  --live_;
  if (stopped_) {
    left.last_at_stop = live_ == 0;
  } else if (!giving_back_ && peak_ >= rules_.crowd && peak_ - live_ >= rules_.crowd) {
    giving_back_ = true;
    left.crowd_gone = true;
  }
  return left;
}

PlaceTable::Stopped PlaceTable::stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  Stopped s;
  for (Place* next = oldest_[kStalledLine]; next != nullptr;) {
    Place& p = *next;
    next = p.newer;
    if (p.stage != Stage::reading) continue;
    --live_;
    if (auto owner = take_back(p)) s.taken_back.push_back(std::move(owner));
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
  giving_back_ = false;
}

std::size_t PlaceTable::live() const {
  std::lock_guard lock(mu_);
  return live_;
}

void PlaceTable::append(Place& p, int line) {
  p.older = newest_[line];
  p.newer = nullptr;
  if (newest_[line] != nullptr) newest_[line]->newer = &p;
  newest_[line] = &p;
  if (oldest_[line] == nullptr) oldest_[line] = &p;
  p.line = static_cast<std::int8_t>(line);
}

void PlaceTable::unlink(Place& p) {
  if (p.line < 0) return;
  const int line = p.line;
  (p.older != nullptr ? p.older->newer : oldest_[line]) = p.newer;
  (p.newer != nullptr ? p.newer->older : newest_[line]) = p.older;
  p.older = p.newer = nullptr;
  p.line = -1;
}

}  // namespace common::places
