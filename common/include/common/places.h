// The waiting rules both local servers follow for their connections.
//
// Every connection holds a place from its accept to its close; the places are
// many and cheap, bounded by what the process can hold open (its open-file
// limit, less what it needs for its own work), not by how many requests are
// served at once. When every place is taken, a newcomer displaces the
// connection whose standing is oldest, and only one whose standing is a grace
// behind. A connection's standing starts at its seating and is earned by its
// progress at no less than the least pace: each byte that arrives, or that its
// reader takes, is worth 1/kLeastPace s of standing, never past now. A caller
// that sends at once, or keeps up the pace, stays within the grace; one that
// trickles falls behind as surely as one that sends nothing.
//   - reading: its request is arriving, at the pace. A caller that writes its
//     head and its body apart, or streams a large body, keeps its place; one
//     that sends nothing, stops, or trickles, gives way.
//   - serving: its request is whole and being handled; never displaced.
//   - answering: its answer is being written and says nothing was done (a
//     refusal, a malformed request's answer). It keeps its place for the grace
//     from when it began, read or not: nobody needs a slow read of a refusal,
//     and a crowd that asks for refusals to read them slowly holds nothing.
//   - answering_work: its answer reports work done (a verb that ran, an
//     operation of the token holder); it keeps its place, read or not, for as
//     long as its server lets the answer be written: the helper's until its
//     answer deadline, the bridge's until its reader has taken it all or has
//     gone (and, once the bridge stops, until the end limit of its answer).
//     Only a holder of the cloud's key or of the token can make such answers.
//   - lingering: its answer was written whole; it only drains what its peer
//     still sends before the close. A short grace lets a reader on this
//     machine take its answer first.
// With nothing to displace, the newcomer waits (it is never closed unanswered
// for want of a place) until a connection leaves the full table
// (AfterLeave::wake_waiting: its server wakes whoever waits) or until
// `retry_at`, whichever comes first: a place also becomes displaceable with
// time, as a standing falls a grace behind or a connection enters a stage it
// may be displaced in, and nothing wakes a waiter for that.
//
// Memory: a crowd's connections leave their memory free in the heap, which
// keeps it unless asked. The table tells its server when to give the
// process's free memory back (`give_back_memory`): when a crowd has gone (the
// connections fell by kGiveBackFall from the most there were at once), and,
// for a crowd that stays and turns its places over without falling, once as
// many connections were displaced as there are places. It does not tell again
// until the server says it has (memory_given_back), which it does
// kGiveBackDelay after being told.
//
// A body that needs room beyond its own allowance (the bridge's body room) is
// held to the same measure: once it has held its room for the grace while
// another waits, it gives the room up if, at the pace it has shown since it
// got it, the rest cannot arrive before its deadline (`arrives_in_time`).
//
// Places are shared among the accounts that connect (the peer's account, as
// the system tells it; a server that knows none has one), so that one local
// account's crowd cannot queue another's caller:
//   - a newcomer whose account holds fewer than its share (the places divided
//     by the accounts that hold any, at least one) is seated at once: the
//     account that holds the most gives up its most displaceable connection,
//     grace or not. A crowd thus never holds a place a few-holder needs, and
//     the caller's own stages (serving, answering work done) are never taken.
//   - otherwise the newcomer displaces as above, the account that holds the
//     most first and only accounts holding at least as many as its own: a
//     crowd's newcomers turn over the crowd's own places, never a stalled
//     connection of an account that holds few.
//   - an account at its share that finds nothing to displace is turned away:
//     its newcomer is closed at once, unanswered, and the server goes on
//     accepting. Were it kept waiting, the server would stop accepting for
//     it, and every caller behind it in the system's accept queue would wait
//     behind the crowd however fast places turn over; a caller of another
//     account that has been quiet for a while would meet the crowd there
//     first. With one account connected (a server that knows no accounts,
//     or callers of one account only) its share is every place, so it is
//     turned away only once it holds them all and none may give way.
// A newcomer therefore waits only while its account holds fewer than its
// share and every other place is being served or answering work done, or,
// where the server asks for it (Rules::sole_account_waits), while its account
// alone holds every place: the callers behind it in the system's queue are
// then its own, or of an account that comes to share the places when it is
// seated. The account is used for places only, never to decide what a request
// may do.
// A server for which a peer's account costs a question to the system (the
// bridge's loopback peers) need not ask while nothing is contested: it seats
// a newcomer as kNotYetAsked while fewer than half the places are held. Once
// half are (`contested`), the table seats nobody before the server has asked
// for the newcomer's account and for every place still not asked (`assign`;
// a place keeps its standing): a caller seated among a crowd's first
// connections is under its own account before any displacement could take it
// as the crowd's, and one account's connections are never split into two
// that would displace each other as strangers. Until then the places not yet
// asked count as one account, which holds fewer than half the places.
// A server that keeps newcomers in the system's queue while no place is
// free (asking `vacancy` before it accepts) seats only those the table has
// room for, and meets a turning away only when another listener took the
// vacancy first.
//
// Time is passed in, so the rules are tested as a table without sockets.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace common::places {

using Clock = std::chrono::steady_clock;

// The values both servers share: the stall grace after which a connection
// without progress, or a refusal nobody reads, gives way; the least pace that
// keeps a place; the grace of a connection lingering after its answer; how
// often a newcomer asks again for a place; the fall in connections that gives
// memory back and the wait before it does; the descriptors kept back from the
// places; and how often a stop is looked for. Each server takes them as they
// are; its own tuning (its limits.h) says how it relates to them.

// How far a reading connection's standing may fall behind, and how long a
// refusal keeps its place, before either may give way. Longer than the pause
// a caller leaves between its head and its body (a write-delay rule and a
// delayed acknowledgement put up to 250 ms there), short against a crowd.
inline constexpr std::chrono::milliseconds kStallGrace{500};
// The least pace, in bytes a second, at which a request arrives or an answer
// is taken and keeps its place. A caller on this machine hands its request
// over in one write or a few (a head or a frame whole, its body up to 250 ms
// later, a large body in parts a few milliseconds apart), which arrive at
// memory speed and are worth seconds each; the slowest reader served takes
// 16 KiB every 0.3 s, over three times this pace. A trickle of a byte every
// 100-400 ms earns less than a millisecond a second, and a crowd that would
// hold 4,096 places at this pace must write 64 MiB every second to do so.
// HTTP servers hold request heads and bodies to a least data rate likewise,
// at a few hundred bytes a second for callers across the Internet.
inline constexpr std::uint64_t kLeastPace = 16 * 1024;
// How long a connection lingering after its whole answer keeps its place: a
// caller on this machine reads its answer long before.
inline constexpr std::chrono::milliseconds kLingerGrace{100};
// How often a newcomer that finds no place asks again, at the latest, beside
// the wake a leave gives it: a place becomes displaceable when a connection
// enters a stage it may be displaced in, which wakes nobody. Short against
// the graces, so such a place is taken within a small part of one.
inline constexpr std::chrono::milliseconds kSeatRetryInterval{10};
// The fall in connections, from the most there were at once, that gives the
// process's free memory back: a crowd that large has gone, and what its
// connections freed would otherwise stay with the heap.
inline constexpr std::size_t kGiveBackFall = 64;
// How long a server waits, once told, before it gives memory back: the
// crowd's last buffers are freed meanwhile, and a crowd that keeps coming and
// going costs a few walks of the heap a second, not one per connection.
inline constexpr std::chrono::milliseconds kGiveBackDelay{200};
// Descriptors kept back from the places for the server's own work (listeners,
// logs, the processes its verbs start).
inline constexpr std::size_t kReservedDescriptors = 64;
// The places a server keeps under an open-file limit too small for the
// reserve, so that it still serves someone.
inline constexpr std::size_t kFewestPlaces = 8;
// How often a server looks at what asks it to stop and cannot wake it (a flag
// set by a signal or a service control, the end of the work it serves): a
// stop is seen within this. Short against whoever waits for the stop, long
// against the cost of a look.
inline constexpr std::chrono::milliseconds kStopPoll{250};

// A connection's account, as its server knows the peer: an opaque key.
using Account = std::uint64_t;
// The account of every connection of a server that knows no accounts.
inline constexpr Account kOneAccount = 0;
// The account of a connection seated while nothing was contested, whose peer
// the server has not asked the system about yet.
inline constexpr Account kNotYetAsked = ~Account{0};

// The places a server can offer under an open-file limit, at most `most`:
// one descriptor each, beside kReservedDescriptors and the descriptors the
// server holds for its own work (`own`: its threads', its listeners'), and
// kFewestPlaces at least.
std::size_t places_for(std::uint64_t open_file_limit, std::size_t most, std::uint64_t own = 0);

enum class Stage : std::uint8_t { reading, serving, answering, answering_work, lingering };

struct AccountPlaces;

// The queues a displaceable place waits in, each in the order of standing,
// oldest first: reading or answering (displaceable once stalled), lingering.
inline constexpr std::int8_t kNoQueue = -1;
inline constexpr std::int8_t kStalledQueue = 0;
inline constexpr std::int8_t kLingeringQueue = 1;

// A connection's place, kept inside the server's own connection record. Its
// fields are the table's, read and written under the table's lock.
struct Place {
  // The server's record that holds this place: handed back, held, when the
  // table displaces it or takes it back at a stop.
  std::weak_ptr<void> owner;
  // Whose connection it is: set by the server before it seats it.
  Account account = kOneAccount;

  Stage stage = Stage::reading;
  // Its standing: its seating or its stage's start, moved on by its progress
  // at the least pace, never past the time of that progress.
  Clock::time_point progress_at{};
  bool seated = false;
  bool taken_back = false;  // its place went to another, or the stop took it
  // Its neighbours in the queue of displaceable places it is in, and which
  // (kStalledQueue, kLingeringQueue), or kNoQueue while it cannot be displaced.
  Place* older = nullptr;
  Place* newer = nullptr;
  std::int8_t queue = kNoQueue;
  AccountPlaces* holder = nullptr;  // its account's entry while it holds a place
};

// What one account holds: its count, and its queues of displaceable places.
struct AccountPlaces {
  std::size_t held = 0;
  Place* oldest[2] = {nullptr, nullptr};  // per queue
  Place* newest[2] = {nullptr, nullptr};
};

struct Rules {
  std::size_t places;
  std::chrono::nanoseconds stall_grace = kStallGrace;
  std::chrono::nanoseconds linger_grace = kLingerGrace;
  std::size_t give_back_fall = kGiveBackFall;
  std::uint64_t least_pace = kLeastPace;  // bytes a second
  // Whether a newcomer of the one account holding every place waits, rather
  // than being turned away, for one of them to end or fall a grace behind:
  // the bridge's token holder may have as many operations running as there
  // are places, with more of its calls arriving, and its next call should
  // wait for a place, not be closed because another of its calls was seated
  // a moment before and is still being read. Nobody without the token can
  // hold a place serving for long, and a place reading, answering a refusal
  // or lingering gives way within its grace unless its request keeps the
  // least pace: such a crowd of the caller's own account is the design's
  // limit.
  bool sole_account_waits = false;
};

// Whether `missing` bytes can arrive within `left` at the pace a body has
// shown: `arrived` bytes in `over`. A pace is judged over a grace at least
// (a body seen for less has shown less), and a body with nothing missing has
// arrived.
bool arrives_in_time(std::uint64_t arrived, Clock::duration over, std::uint64_t missing, Clock::duration left,
                     Clock::duration grace = kStallGrace);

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
    // Not seated and not to ask again: the excess of an account at its share
    // with nothing to displace, to be closed at once, unanswered.
    bool turned_away = false;
    // The displacement made a crowd that stays: give memory back, then call
    // memory_given_back.
    bool give_back_memory = false;
    // Not seated: the table is contested and the newcomer's account, or that
    // of a place seated before, was not asked yet. Ask for them all (assign),
    // then seat it again with `accounts_asked`.
    bool ask_accounts = false;
  };
  // Seats `p` (its `owner` and `account` set) as reading from `now`,
  // displacing if needed. `accounts_asked`: the server has just asked for
  // every account it could; the newcomer is seated on what is known.
  Seating seat(Place& p, Clock::time_point now, bool accounts_asked = false);

  // What a newcomer would find now, without seating it: nothing (it would
  // wait until `retry_at`), a free place, or one it would displace.
  enum class Vacancy { none, free, by_displacing };
  Vacancy vacancy(Clock::time_point now, Clock::time_point* retry_at = nullptr) const;

  // The process could not open another descriptor: frees the place of the
  // connection a newcomer would displace, if any (its owner, to be closed).
  struct Displacement {
    std::shared_ptr<void> displaced;
    bool give_back_memory = false;  // as for a seating
  };
  Displacement displace_one(Clock::time_point now);

  // How many places are held by connections whose account was not yet asked.
  std::size_t not_yet_asked() const;
  // The account `p` holds its place under.
  Account account_of(const Place& p) const;
  // The system named `account` for the peer of `p`, seated as kNotYetAsked:
  // it holds its place under that account from now on, its standing kept.
  // Nothing is done for a place that has left, was taken back, or whose
  // account is known.
  void assign(Place& p, Account account);

  // `bytes` of its request arrived, or its reader took them of its answer:
  // its standing moves on by what they are worth at the least pace. A
  // refusal's is not moved.
  void progress(Place& p, std::size_t bytes, Clock::time_point now);
  // What it waited for was the server's to give, and was given (the
  // bridge's body room): its standing is now.
  void renew(Place& p, Clock::time_point now);
  // `p` moves on to `stage` (progress too). False when its place was taken
  // first: it then ends without writing anything more.
  bool enter(Place& p, Stage stage, Clock::time_point now);

  // What the server is to do once a place is free.
  struct AfterLeave {
    bool wake_waiting = false;      // the table was full: wake the newcomers waiting for a place
    bool give_back_memory = false;  // a crowd has gone: give memory back, then call memory_given_back
    bool last_at_stop = false;      // the table is stopped and now empty
  };
  // The connection of `p` has ended: its place is free (once).
  AfterLeave leave(Place& p);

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
  // The place past its grace a newcomer would displace now, if any, of the
  // accounts holding at least `floor` places; under the lock.
  Place* pick(Clock::time_point now, Clock::time_point* eligible_at, std::size_t floor = 0) const;
  // Accounts: under the lock.
  AccountPlaces& account_seen(Account account);
  std::size_t share() const;
  std::size_t held_not_yet_asked() const;
  Place* pick_for(const AccountPlaces& own, Clock::time_point now, Clock::time_point* eligible_at) const;
  Place* most_displaceable_above(std::size_t held) const;
  bool turns_away(const AccountPlaces& own) const;
  bool holds_every_place_alone(const AccountPlaces& own) const;
  void hold(Place& p, AccountPlaces& account);
  void release(Place& p);
  std::shared_ptr<void> take_back(Place& p);  // under the lock
  // Whether to tell the server to give memory back now; under the lock.
  bool tell_give_back(bool due);
  // Each queue is kept in the order of standing, oldest first.
  void append(Place& p, int queue);
  void link_before(Place& p, Place* next, int queue);
  void move_on(Place& p);
  void unlink(Place& p);

  const Rules rules_;
  mutable std::mutex mu_;
  std::size_t live_ = 0;
  std::size_t peak_ = 0;  // the most at once since memory was last given back
  std::size_t displaced_ = 0;  // displacements since memory was last given back
  bool give_back_pending_ = false;  // give_back_memory was told; memory_given_back not yet called
  bool stopped_ = false;
  // Node-based: a place keeps its account's entry while it holds a place.
  std::unordered_map<Account, AccountPlaces> accounts_;
  std::size_t accounts_holding_ = 0;
};

}  // namespace common::places
