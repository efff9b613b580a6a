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
  give_back(s.give_back_memory);
  return Seating{s.seated, mark_taken_back(std::move(s.displaced)), s.retry_at, s.turned_away};
}

std::shared_ptr<Connection> ConnectionTable::displace_one(Clock::time_point now) {
  auto d = table_.displace_one(now);
  give_back(d.give_back_memory);
  return mark_taken_back(std::move(d.displaced));
}

bool ConnectionTable::leave(Connection& c) {
  const auto after = table_.leave(c.place);
  if (after.wake_waiting && on_vacancy_) on_vacancy_();
  give_back(after.give_back_memory);
  return after.last_at_stop;
}

void ConnectionTable::give_back(bool told) {
  if (!told) return;
  if (on_give_back_) {
    on_give_back_();
  } else {
    table_.memory_given_back();
  }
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
