#include "main/connection_table.h"

namespace elev {

namespace {

// The owner of a place the table took back, marked before it is handed out:
// its exchange reads the mark off its own thread.
std::shared_ptr<Connection> mark_taken_back(std::shared_ptr<void> owner) {
  auto c = std::static_pointer_cast<Connection>(std::move(owner));
  if (c) c->taken_back = true;
  return c;
}

}  // namespace

ConnectionTable::Seating ConnectionTable::seat(Connection& c, Clock::time_point now) {
  c.place.owner = c.weak_from_this();
  auto s = table_.seat(c.place, now);
  if (s.seated) c.seated_at = now;
  return Seating{s.seated, mark_taken_back(std::move(s.displaced)), s.retry_at, s.turned_away};
}

std::shared_ptr<Connection> ConnectionTable::displace_one(Clock::time_point now) {
  return mark_taken_back(table_.displace_one(now));
}

Clock::time_point ConnectionTable::retry_at(Clock::time_point now) const {
  Clock::time_point at = now;
  (void)table_.vacancy(now, &at);
  return at;
}

ConnectionTable::Stopped ConnectionTable::stop() {
  auto s = table_.stop();
  Stopped out;
  out.empty = s.empty;
  for (auto& owner : s.taken_back) out.taken_back.push_back(mark_taken_back(std::move(owner)));
  return out;
}

}  // namespace elev
