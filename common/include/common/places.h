// The waiting rules both local servers follow for their connections.
//
// Every connection holds a place from its accept to its close; the places are
// many and cheap, bounded by what the process can hold open (its open-file
// limit, less what it needs for its own work), not by how many requests are
// served at once. When every place is taken, a newcomer displaces the
// connection that has gone longest without progress, and only one that has
// gone without it for its grace:
//   - reading: its request is arriving; every byte that arrives is progress.
//     A caller that writes its head and its body apart, or streams a large
//     body, keeps its place; one that sends nothing, or stops, gives way.
//   - serving: its request is whole and being handled; never displaced.
//   - answering: its answer is being written and says nothing was done (a
//     refusal, a malformed request's answer); every byte its reader takes is
//     progress. A reader that has stopped gives way.
//   - answering_work: its answer reports work done (a verb that ran, an
//     operation of the token holder); it keeps its place until the server's
//     own write deadline, read or not. Only a holder of the cloud's key or of
//     the token can make such answers.
//   - lingering: its answer was written whole; it only drains what its peer
//     still sends before the close. A short grace lets a reader on this
//     machine take its answer first.
// With nothing to displace, the newcomer waits (it is never closed unanswered
// for want of a place) and asks again by `retry_at`.
//
// Time is passed in, so the rules are tested as a table without sockets.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace common::places {

using Clock = std::chrono::steady_clock;

// A reading or answering connection that has made no progress for this long
// may give way. Longer than the pause a caller leaves between its head and its
// body (a write-delay rule and a delayed acknowledgement put up to 200 ms
// there), shorter than a crowd's trickle of a byte every 0.9 s.
inline constexpr std::chrono::milliseconds kStallGrace{500};
// How long a connection lingering after its whole answer keeps its place: a
// caller on this machine reads its answer long before.
inline constexpr std::chrono::milliseconds kLingerGrace{100};
// A newcomer that finds no place looks again at least this often: a place can
// free at any time.
inline constexpr std::chrono::milliseconds kRoomCheck{10};
// A fall of this many connections from the most there were marks a crowd that
// has gone: the server then gives its free memory back.
inline constexpr std::size_t kCrowd = 64;
// Descriptors kept back from the places for the server's own work (listeners,
// logs, the processes its verbs start).
inline constexpr std::size_t kReservedDescriptors = 64;

// The places a server can offer under an open-file limit, at most `most`.
std::size_t places_for(std::uint64_t open_file_limit, std::size_t most);

enum class Stage : std::uint8_t { reading, serving, answering, answering_work, lingering };

// A connection's place, kept inside the server's own connection record. Its
// fields are the table's, read and written under the table's lock.
struct Place {
  // The server's record that holds this place: handed back, held, when the
  // table displaces it or takes it back at a stop.
  std::weak_ptr<void> owner;

  Stage stage = Stage::reading;
  Clock::time_point progress_at{};  // its last progress, or its seating
  bool seated = false;
  bool taken_back = false;  // its place went to another, or the stop took it
  // Its line (stalled or lingering) while it is displaceable.
  Place* older = nullptr;
  Place* newer = nullptr;
  std::int8_t line = -1;
};

struct Rules {
  std::size_t places;
  std::chrono::nanoseconds stall_grace = kStallGrace;
  std::chrono::nanoseconds linger_grace = kLingerGrace;
  std::size_t crowd = kCrowd;
};

class PlaceTable {
 public:
  explicit PlaceTable(Rules rules);
  PlaceTable(const PlaceTable&) = delete;
  PlaceTable& operator=(const PlaceTable&) = delete;

  struct Seating {
    bool seated = false;
    // Whose place passed to the newcomer: to be closed by the server, with
    // no answer.
    std::shared_ptr<void> displaced;
    // Not seated: when to ask again.
    Clock::time_point retry_at{};
  };
  // Seats `p` (its `owner` set) as reading from `now`, displacing if needed.
  Seating seat(Place& p, Clock::time_point now);

  // What a newcomer would find now, without seating it.
  enum class Room { none, free, displace };
  Room room(Clock::time_point now, Clock::time_point* retry_at = nullptr) const;

  // The process could not open another descriptor: frees the place of the
  // connection a newcomer would displace, if any (its owner, to be closed).
  std::shared_ptr<void> displace_one(Clock::time_point now);

  // Bytes of its request arrived, or its reader took bytes of its answer.
  void progress(Place& p, Clock::time_point now);
  // `p` moves on to `stage` (progress too). False when its place was taken
  // first: it then ends without writing anything more.
  bool enter(Place& p, Stage stage, Clock::time_point now);

  struct Left {
    bool crowd_gone = false;    // give memory back, then call memory_given_back
    bool last_at_stop = false;  // the table is stopped and now empty
  };
  // The connection of `p` is over: its place is free (once).
  Left leave(Place& p);

  struct Stopped {
    std::vector<std::shared_ptr<void>> taken_back;  // still reading: to be closed
    bool empty = false;
  };
  // Seats no one more and takes the place of every connection still reading;
  // the others end in their own time (their answers keep their deadlines).
  Stopped stop();
  bool stopped() const;

  void memory_given_back();
  std::size_t live() const;
  std::size_t places() const { return rules_.places; }

 private:
  // The place a newcomer would displace now, if any; under the lock.
  Place* pick(Clock::time_point now, Clock::time_point* eligible_at) const;
  std::shared_ptr<void> take_back(Place& p);  // under the lock
  void append(Place& p, int line);
  void unlink(Place& p);

  const Rules rules_;
  mutable std::mutex mu_;
  std::size_t live_ = 0;
  std::size_t peak_ = 0;  // the most at once since memory was last given back
  bool giving_back_ = false;
  bool stopped_ = false;
  // 0: reading or answering (displaceable once stalled), 1: lingering.
  Place* oldest_[2] = {nullptr, nullptr};
  Place* newest_[2] = {nullptr, nullptr};
};

}  // namespace common::places
