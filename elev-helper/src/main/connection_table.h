// The helper's connections and their places. The waiting rules are the
// shared ones (common/places.h): a connection whose request arrives at the
// least pace keeps its place; the one whose standing is oldest gives way to a
// newcomer once a grace behind; a refusal keeps its place for the grace, a
// verb's answer until its write deadline. What is the helper's own is the record
// of a connection (its stream, its deadline's record) and the mark
// that its place was taken, which its exchange reads off its own thread.
// Places are shared among the clients' accounts (the pipe client's user), so
// the excess of an account at its share is closed at once rather than kept
// waiting while callers queue behind it in the system's queue.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "common/place_owners.h"
#include "common/places.h"
#include "platform/phase_deadline.h"
#include "platform/pipe.h"

namespace elev {

using Clock = common::places::Clock;
using common::places::Stage;

// One client, from its accept to its close.
struct Connection : std::enable_shared_from_this<Connection> {
  explicit Connection(platform::PipeStream s) : stream(std::move(s)) {}

  platform::PipeStream stream;  // used on its own executor only
  platform::PhaseRecord deadline;  // of its exchange's phase; on its executor
  Clock::time_point seated_at{};  // the request's deadline counts from here
  // Set before the stream is closed for a newcomer or a stop: the exchange
  // ends without an answer and without a line of its own in the log.
  std::atomic<bool> taken_back{false};
  common::places::Place place;  // the table's, under its lock
};

// The shared table, in terms of the helper's connections and in the table's
// own words: whoever loses its place is marked before it is handed out to be
// closed.
class ConnectionTable {
 public:
  explicit ConnectionTable(common::places::Rules rules) : table_(rules) {}

  struct Seating {
    bool seated = false;
    std::shared_ptr<Connection> displaced;  // to be closed on its own executor
    Clock::time_point retry_at{};           // not seated: when to ask again
    bool turned_away = false;               // not seated: to be closed at once, unanswered
  };
  Seating seat(Connection& c, Clock::time_point now);
  // Out of descriptors: the connection whose place a newcomer would take now.
  std::shared_ptr<Connection> displace_one(Clock::time_point now);
  // Called, on whatever thread it happens on, when a connection leaves a
  // full table: the newcomers waiting for a place are to look again.
  void on_vacancy(std::function<void()> wake) { on_vacancy_ = std::move(wake); }
  // Called, on whatever thread it happens on, when memory is to be given
  // back: the server does so, then calls memory_given_back(). Both are set
  // before the first connection and kept.
  void on_give_back(std::function<void()> give_back) { give_back_word_.send_to(std::move(give_back)); }
  // When a newcomer that finds no place now is to ask again (at the latest
  // kSeatRetryInterval on).
  Clock::time_point retry_at(Clock::time_point now) const;

  void progress(Connection& c, std::size_t bytes, Clock::time_point now) { table_.progress(c.place, bytes, now); }
  bool enter(Connection& c, Stage stage, Clock::time_point now) { return table_.enter(c.place, stage, now); }
  // Its place is free; true when the table is stopped and now empty.
  bool leave(Connection& c);

  struct Stopped {
    std::vector<std::shared_ptr<Connection>> taken_back;  // to be closed on their executors
    bool empty = false;
  };
  Stopped stop();

  void memory_given_back() { table_.memory_given_back(); }
  std::size_t live() const { return table_.live(); }
  std::size_t places() const { return table_.places(); }

 private:
  void give_back(bool told) { give_back_word_.pass_on(told, table_); }

  common::places::PlaceTable table_;
  std::function<void()> on_vacancy_;
  common::places::GiveBackWord give_back_word_;
};

}  // namespace elev
