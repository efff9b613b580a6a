// The places of one server start's connections. At most `max` connections are
// served at once. A newcomer that finds every place taken displaces the
// connection that has waited longest for its whole request, once that one has
// had its grace, whatever part of the request it has sent (a caller sends its
// request in one write); a connection whose request is complete keeps its
// place while its verb runs, and loses it again only once its answer has
// waited for its reader as long (a caller reads its answer as it comes). With
// nothing to displace, the newcomer waits for a place.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/pipe.h"

namespace elev {

using Clock = std::chrono::steady_clock;

// How the exchange on a connection stands; its own, on its executor.
enum class Phase { reading, answering, writing, over };

// One client, from its accept to its close.
struct Connection : std::enable_shared_from_this<Connection> {
  explicit Connection(platform::PipeStream s) : stream(std::move(s)) {}

  platform::PipeStream stream;  // used on its own executor only
  Phase phase = Phase::reading;
  bool deadline_passed = false;  // the stream was closed for it
  // Set by the table before it has the stream closed: the connection lost its
  // place while it still waited for its request, and ends without an answer
  // and without a line of its own in the log.
  std::atomic<bool> taken_back{false};

  // The table's, under its lock.
  Clock::time_point seated_at{};
  Connection* older = nullptr;  // the line of those waiting for their request
  Connection* newer = nullptr;
  bool in_line = false;
  bool answer_waits = false;  // in the line because its answer waits for its reader
};

class ConnectionTable {
 public:
  // `crowd`: a fall of this many connections from the most there were since
  // memory was last given back marks a crowd that has gone.
  ConnectionTable(std::size_t max, Clock::duration grace, std::size_t crowd);

  struct Seating {
    bool seated = false;
    // The connection that gave its place up for this one: to be closed on
    // its own executor.
    std::shared_ptr<Connection> displaced;
    // Not seated: when to ask again (a place may free at any time).
    Clock::time_point retry_at{};
  };
  Seating seat(Connection& c, Clock::time_point now);

  // The whole request of `c` has arrived: from now on it keeps its place
  // until its exchange is over. False when the table took the place back
  // first.
  bool request_complete(Connection& c);

  // The answer of `c` waits for its reader: from `now` on it can be displaced
  // again, unless the server is stopping (its answer then has its deadline).
  void answer_waits(Connection& c, Clock::time_point now);

  struct Left {
    bool crowd_gone = false;    // give memory back, then call memory_given_back
    bool last_at_stop = false;  // the table is stopped and now empty
  };
  // The exchange of `c` is over: its place is free.
  Left leave(Connection& c);

  struct Stopped {
    std::vector<std::shared_ptr<Connection>> taken_back;  // to be closed on their executors
    bool empty = false;
  };
  // Seats no one more, and takes the place of every connection still waiting
  // for its request (one whose answer waits keeps it until its deadline).
  Stopped stop();

  void memory_given_back();
  std::size_t live() const;

 private:
  void append(Connection& c);
  void unlink(Connection& c);

  mutable std::mutex mu_;
  const std::size_t max_;
  const Clock::duration grace_;
  const std::size_t crowd_;
  std::size_t live_ = 0;
  std::size_t peak_ = 0;  // the most at once since memory was last given back
  bool giving_back_ = false;
  bool stopped_ = false;
  Connection* oldest_ = nullptr;
  Connection* newest_ = nullptr;
};

}  // namespace elev
