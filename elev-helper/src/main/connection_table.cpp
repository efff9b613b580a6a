#include "main/connection_table.h"

namespace elev {

namespace {

constexpr auto mark_taken_back = &common::places::mark_taken_back<Connection>;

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
