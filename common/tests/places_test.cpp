#include "common/places.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace common::places {
namespace {

using std::chrono::milliseconds;

// A connection as a server keeps it: its record holds its place.
struct Record {
  std::string name;
  Place place;
};

enum class Op { seat, seat_asked, progress, renew, serve, answer, answer_work, linger, leave, stop, displace_one, ask };

struct Step {
  int at_ms;
  Op op;
  std::string who;
  // seat: "seated", "seated,displaced=NAME", "waits,until=MS", "closed,until=MS" (turned away);
  // progress: the bytes that arrived or were taken, as "N bytes";
  // enter: "ok" or "taken"; stop: the names taken back, sorted;
  // seat: also "ask" (accounts to be asked first); seat_asked: a seating of a
  // "?X:..." newcomer once its account and the others were asked for;
  // displace_one: the name freed or "none"; ask: the account the place now
  // holds under, as "not yet asked" or its own name's; leave: what the server is to do,
  // of "wake" (newcomers may be waiting), "give_back" and "last", or "".
  // A seating or a displacement that asks for memory to be given back ends
  // in ",give_back"; the memory is then given back at once.
  std::string expect;
};

struct Case {
  const char* what;
  std::size_t places;
  std::vector<Step> steps;
  bool sole_account_waits = false;
};

// Runs the steps against a table with the default graces, two or three
// places, and memory given back after a fall of two connections. A name "X:..." is a connection of account X;
// "?X:..." one of account X seated before it was asked for, which `ask` gives it; any other is of the one account
// of a server that knows none.
Account account_named(const std::string& name) { return (std::hash<std::string>{}(name) | 1) & ~Account{2}; }

void run(const Case& c) {
  SCOPED_TRACE(c.what);
  Rules rules{c.places, kStallGrace, kLingerGrace, 2};
  rules.sole_account_waits = c.sole_account_waits;
  PlaceTable table(rules);
  const Clock::time_point t0{};
  std::map<std::string, std::shared_ptr<Record>> records;
  auto record = [&](const std::string& name) {
    auto& r = records[name];
    if (!r) {
      r = std::make_shared<Record>();
      r->name = name;
      r->place.owner = r;
      if (const auto colon = name.find(':'); colon != std::string::npos)
        r->place.account = name[0] == '?' ? kNotYetAsked : account_named(name.substr(0, colon));
    }
    return r;
  };
  auto name_of = [](const std::shared_ptr<void>& owner) {
    return owner ? static_cast<Record*>(owner.get())->name : std::string("none");
  };
  for (const Step& s : c.steps) {
    SCOPED_TRACE("at " + std::to_string(s.at_ms) + " ms, " + s.who);
    const Clock::time_point now = t0 + milliseconds(s.at_ms);
    auto r = s.who.empty() ? nullptr : record(s.who);
    switch (s.op) {
      case Op::seat:
      case Op::seat_asked: {
        if (s.op == Op::seat_asked) r->place.account = account_named(s.who.substr(1, s.who.find(':') - 1));
        auto seating = table.seat(r->place, now, s.op == Op::seat_asked);
        std::string got;
        if (seating.ask_accounts) {
          got = "ask";
        } else if (seating.seated) {
          got = "seated";
          if (seating.displaced) got += ",displaced=" + name_of(seating.displaced);
          if (seating.give_back_memory) got += ",give_back";
        } else if (seating.turned_away) {
          // A server that holds newcomers back in the system's queue asks
          // again then; one that accepted it closes it.
          got = "closed,until=" + std::to_string(
                                      std::chrono::duration_cast<milliseconds>(seating.retry_at - t0).count());
        } else {
          got = "waits,until=" + std::to_string(
                                     std::chrono::duration_cast<milliseconds>(seating.retry_at - t0).count());
        }
        EXPECT_EQ(got, s.expect);
        if (seating.give_back_memory) table.memory_given_back();
        break;
      }
      case Op::progress:
        table.progress(r->place, std::stoul(s.expect), now);
        break;
      case Op::renew:
        table.renew(r->place, now);
        break;
      case Op::serve:
      case Op::answer:
      case Op::answer_work:
      case Op::linger: {
        const Stage stage = s.op == Op::serve    ? Stage::serving
                            : s.op == Op::answer ? Stage::answering
                            : s.op == Op::linger ? Stage::lingering
                                                 : Stage::answering_work;
        EXPECT_EQ(table.enter(r->place, stage, now) ? "ok" : "taken", s.expect);
        break;
      }
      case Op::leave: {
        auto left = table.leave(r->place);
        std::string got;
        for (const auto& [told, what] : {std::pair{left.wake_waiting, "wake"},
                                         std::pair{left.give_back_memory, "give_back"},
                                         std::pair{left.last_at_stop, "last"}})
          if (told) got += (got.empty() ? "" : ",") + std::string(what);
        EXPECT_EQ(got, s.expect);
        if (left.give_back_memory) table.memory_given_back();
        break;
      }
      case Op::stop: {
        auto stopped = table.stop();
        std::vector<std::string> names;
        for (const auto& owner : stopped.taken_back) names.push_back(name_of(owner));
        std::sort(names.begin(), names.end());  // accounts have no order
        std::string got;
        for (const auto& name : names) got += (got.empty() ? "" : ",") + name;
        if (stopped.empty) got += got.empty() ? "empty" : ",empty";
        EXPECT_EQ(got, s.expect);
        break;
      }
      case Op::ask: {
        const auto colon = s.who.find(':');
        table.assign(r->place, account_named(s.who.substr(1, colon - 1)));
        const Account now_under = table.account_of(r->place);
        EXPECT_EQ(now_under == kNotYetAsked ? "not yet asked"
                  : now_under == account_named(s.who.substr(1, colon - 1)) ? "own"
                                                                            : "other",
                  s.expect);
        break;
      }
      case Op::displace_one: {
        auto d = table.displace_one(now);
        EXPECT_EQ(name_of(d.displaced) + (d.give_back_memory ? ",give_back" : ""), s.expect);
        if (d.give_back_memory) table.memory_given_back();
        break;
      }
    }
  }
}

TEST(PlaceTable, DisplacesOnlyWhatMakesNoProgress) {
  const Case cases[] = {
      {"a full table makes a newcomer wait for the oldest stall's grace, then displaces it",
       2,
       {{0, Op::seat, "a", "seated"},
        {100, Op::seat, "b", "seated"},
        {200, Op::seat, "c", "closed,until=210"},
        {495, Op::seat, "c", "closed,until=500"},
        {500, Op::seat, "c", "seated,displaced=a"},
        {500, Op::serve, "a", "taken"},
        {510, Op::leave, "a", ""},
        {600, Op::seat, "d", "seated,displaced=b,give_back"}}},
      {"a body written 250 ms after its head, and a body streamed, keep their places",
       2,
       {{0, Op::seat, "head-then-body", "seated"},
        {0, Op::seat, "streamer", "seated"},
        {0, Op::progress, "head-then-body", "16384 bytes"},
        {250, Op::progress, "head-then-body", "16384 bytes"},
        {300, Op::progress, "streamer", "16384 bytes"},
        {600, Op::progress, "streamer", "16384 bytes"},
        {700, Op::seat, "idle", "closed,until=710"},
        {740, Op::serve, "head-then-body", "ok"},
        {900, Op::progress, "streamer", "16384 bytes"},
        {900, Op::seat, "idle", "closed,until=910"},
        {950, Op::serve, "streamer", "ok"},
        {2000, Op::seat, "idle", "closed,until=2010"}}},
      {"the one gone longest without progress goes first, not the oldest",
       3,
       {{0, Op::seat, "old-but-moving", "seated"},
        {100, Op::seat, "idle-1", "seated"},
        {200, Op::seat, "idle-2", "seated"},
        {300, Op::progress, "old-but-moving", "16384 bytes"},
        {650, Op::seat, "x", "seated,displaced=idle-1"},
        {750, Op::seat, "y", "seated,displaced=idle-2"},
        {800, Op::seat, "z", "seated,displaced=old-but-moving,give_back"}}},
      {"a refusal keeps its place the grace from its start, read or not; work done keeps its own",
       3,
       {{0, Op::seat, "slow-reader", "seated"},
        {0, Op::seat, "never-reads", "seated"},
        {0, Op::seat, "verb-ran", "seated"},
        {10, Op::answer, "slow-reader", "ok"},
        {20, Op::answer, "never-reads", "ok"},
        {20, Op::answer_work, "verb-ran", "ok"},
        {310, Op::progress, "slow-reader", "16384 bytes"},
        {509, Op::progress, "slow-reader", "16384 bytes"},
        {509, Op::seat, "n1", "closed,until=510"},
        {510, Op::seat, "n1", "seated,displaced=slow-reader"},
        {520, Op::seat, "n2", "seated,displaced=never-reads"},
        {9000, Op::progress, "verb-ran", "16384 bytes"},
        {9000, Op::seat, "n3", "seated,displaced=n1,give_back"},
        {9000, Op::seat, "n4", "seated,displaced=n2"},
        {9000, Op::seat, "n5", "closed,until=9010"}}},
      {"a connection lingering after its answer gives way after the short grace, before a later stall",
       2,
       {{0, Op::seat, "answered", "seated"},
        {0, Op::serve, "answered", "ok"},
        {5, Op::linger, "answered", "ok"},
        {50, Op::seat, "reader", "seated"},
        {60, Op::seat, "new", "closed,until=70"},
        {100, Op::seat, "new", "closed,until=105"},
        {105, Op::seat, "new", "seated,displaced=answered"}}},
      {"a trickle falls behind the pace and gives way; a head and its body 250 ms apart do not",
       2,
       {{0, Op::seat, "trickle", "seated"},
        {0, Op::seat, "head-then-body", "seated"},
        {0, Op::progress, "trickle", "24 bytes"},
        {0, Op::progress, "head-then-body", "300 bytes"},
        {249, Op::seat, "n1", "closed,until=259"},
        {250, Op::progress, "head-then-body", "4096 bytes"},
        {250, Op::serve, "head-then-body", "ok"},
        // a byte every 400 ms earns 61 us each
        {400, Op::progress, "trickle", "1 bytes"},
        {800, Op::progress, "trickle", "1 bytes"},
        {800, Op::seat, "n1", "seated,displaced=trickle"},
        {800, Op::seat, "n2", "closed,until=810"}}},
      {"bytes below the least pace earn less than the time they took",
       2,
       {{0, Op::seat, "10-KiB/s", "seated"},
        {0, Op::seat, "16-KiB/s", "seated"},
        // 1 KiB every 100 ms earns 62.5 ms; 16 KiB a second keeps up
        {100, Op::progress, "10-KiB/s", "1024 bytes"},
        {200, Op::progress, "10-KiB/s", "1024 bytes"},
        {300, Op::progress, "10-KiB/s", "1024 bytes"},
        {400, Op::progress, "10-KiB/s", "1024 bytes"},
        {500, Op::progress, "10-KiB/s", "1024 bytes"},
        {500, Op::progress, "16-KiB/s", "8192 bytes"},
        {600, Op::progress, "10-KiB/s", "1024 bytes"},
        {700, Op::progress, "10-KiB/s", "1024 bytes"},
        {800, Op::progress, "10-KiB/s", "1024 bytes"},
        {900, Op::progress, "10-KiB/s", "1024 bytes"},
        {1000, Op::progress, "10-KiB/s", "1024 bytes"},
        {1000, Op::progress, "16-KiB/s", "8192 bytes"},
        {1000, Op::seat, "n1", "closed,until=1010"},
        {1100, Op::progress, "10-KiB/s", "1024 bytes"},
        {1100, Op::seat, "n1", "closed,until=1110"},
        // standing 750 ms at 1,200: a grace behind at 1,250
        {1200, Op::progress, "10-KiB/s", "1024 bytes"},
        {1200, Op::seat, "n1", "closed,until=1210"},
        {1250, Op::seat, "n1", "seated,displaced=10-KiB/s"}}},
      {"the oldest standing gives way wherever it stands in the line",
       3,
       {{0, Op::seat, "trickle", "seated"},
        {100, Op::seat, "late", "seated"},
        {200, Op::seat, "moving", "seated"},
        {300, Op::progress, "trickle", "1 bytes"},
        {350, Op::progress, "moving", "16384 bytes"},
        {400, Op::progress, "late", "16384 bytes"},
        // standings: trickle 0.06 ms, moving 350 ms, late 400 ms
        {550, Op::seat, "n1", "seated,displaced=trickle"},
        {800, Op::seat, "n2", "closed,until=810"},
        {850, Op::seat, "n2", "seated,displaced=moving"},
        {900, Op::seat, "n3", "seated,displaced=late,give_back"}}},
      {"room the server granted renews a standing as no bytes of a trickle do",
       2,
       {{0, Op::seat, "granted", "seated"},
        {0, Op::seat, "trickle", "seated"},
        {400, Op::renew, "granted", ""},
        {400, Op::progress, "trickle", "1 bytes"},
        {600, Op::seat, "n1", "seated,displaced=trickle"},
        {700, Op::seat, "n2", "closed,until=710"},
        {900, Op::seat, "n2", "seated,displaced=granted,give_back"}}},
      {"a serving request is never displaced, and the newcomer waits without end",
       1,
       {{0, Op::seat, "a", "seated"},
        {1, Op::serve, "a", "ok"},
        {60000, Op::seat, "b", "closed,until=60010"}}},
  };
  for (const Case& c : cases) run(c);
}

// The cases above are of one account: its share is every place, so a
// newcomer that finds none to take is turned away, as any account's excess is.
TEST(PlaceTable, PlacesAreSharedAmongAccounts) {
  const Case cases[] = {
      {"a caller of an account that holds few is seated at once, in place of the crowd's most displaceable",
       3,
       {{0, Op::seat, "B:1", "seated"},
        {100, Op::seat, "B:2", "seated"},
        {200, Op::seat, "B:3", "seated"},
        {300, Op::seat, "A:caller", "seated,displaced=B:1"},
        {310, Op::serve, "A:caller", "ok"},
        // A holds its share now (3 places, 2 accounts): its next is excess too
        {320, Op::seat, "A:second", "closed,until=330"}}},
      {"the crowd's excess that nothing can displace is closed at once, whether or not another account came lately",
       3,
       {{0, Op::seat, "B:1", "seated"},
        {100, Op::seat, "B:2", "seated"},
        {200, Op::seat, "B:3", "seated"},
        // no other account has come: B holds every place, and its excess
        // never keeps the system's queue waiting for a caller to come
        {300, Op::seat, "B:4", "closed,until=310"},
        {300, Op::seat, "A:caller", "seated,displaced=B:1"},
        {310, Op::seat, "B:4", "closed,until=320"},
        {320, Op::leave, "A:caller", "wake"},
        {400, Op::seat, "B:5", "seated"},
        {410, Op::seat, "B:6", "closed,until=420"},
        {600, Op::seat, "B:6", "seated,displaced=B:2"},
        // a minute after A's last caller, B is alone again, and still turned away
        {60'300, Op::progress, "B:3", "1048576 bytes"},
        {60'300, Op::progress, "B:5", "1048576 bytes"},
        {60'300, Op::progress, "B:6", "1048576 bytes"},
        {60'301, Op::seat, "B:7", "closed,until=60311"},
        // and a caller of A, quiet all that while, is seated at once
        {60'302, Op::seat, "A:first-of-a-while", "seated,displaced=B:3,give_back"}}},
      {"an account holding fewer than its share waits only while every other place is being served",
       2,
       {{0, Op::seat, "B:serving", "seated"},
        {1, Op::serve, "B:serving", "ok"},
        {2, Op::seat, "B:reading", "seated"},
        // A and B share two places: B holds both, A none
        {3, Op::seat, "A:caller", "seated,displaced=B:reading"},
        {4, Op::serve, "A:caller", "ok"},
        {5, Op::seat, "B:again", "closed,until=15"},
        {6, Op::seat, "C:caller", "waits,until=16"}}},
      {"the crowd's newcomers turn over the crowd's own places, not a stalled one of an account holding few",
       4,
       {{0, Op::seat, "A:stalled", "seated"},
        {100, Op::seat, "B:1", "seated"},
        {200, Op::seat, "B:2", "seated"},
        {300, Op::seat, "B:3", "seated"},
        {800, Op::seat, "B:4", "seated,displaced=B:1"},
        {800, Op::seat, "B:5", "seated,displaced=B:2"},
        {800, Op::seat, "B:6", "seated,displaced=B:3"},
        {800, Op::seat, "B:7", "closed,until=810"}}},
      {"of several accounts, the one holding the most gives way first",
       4,
       {{0, Op::seat, "C:oldest", "seated"},
        {100, Op::seat, "B:1", "seated"},
        {200, Op::seat, "B:2", "seated"},
        {300, Op::seat, "B:3", "seated"},
        {400, Op::seat, "A:caller", "seated,displaced=B:1"},
        {1000, Op::seat, "C:again", "seated,displaced=B:2"}}},
      {"a few-holder never takes a place serving or answering work done: it waits",
       2,
       {{0, Op::seat, "B:serving", "seated"},
        {0, Op::seat, "B:verb-ran", "seated"},
        {1, Op::serve, "B:serving", "ok"},
        {1, Op::answer_work, "B:verb-ran", "ok"},
        {10, Op::seat, "A:caller", "waits,until=20"},
        {20, Op::leave, "B:verb-ran", "wake"},
        {20, Op::seat, "A:caller", "seated"}}},
      {"a lingering connection of the crowd goes before its reading one, its grace being shorter",
       3,
       {{0, Op::seat, "B:reading", "seated"},
        {0, Op::seat, "B:answered", "seated"},
        {0, Op::seat, "A:1", "seated"},
        {10, Op::linger, "B:answered", "ok"},
        {20, Op::seat, "C:caller", "seated,displaced=B:answered"}}},
      {"the stop takes back what every account still reads",
       3,
       {{0, Op::seat, "A:reading", "seated"},
        {0, Op::seat, "B:reading", "seated"},
        {0, Op::seat, "B:serving", "seated"},
        {1, Op::serve, "B:serving", "ok"},
        {2, Op::stop, "", "A:reading,B:reading"},
        {3, Op::leave, "A:reading", ""},
        {3, Op::leave, "B:reading", ""},
        {4, Op::leave, "B:serving", "last"}}},
  };
  for (const Case& c : cases) run(c);
}

// A server that asks for accounts only once half its places are held: the
// places seated before count as one account until asked, and once asked each
// holds under its own with its standing kept, so a caller seated among a
// crowd's early connections is never taken as the crowd's.
TEST(PlaceTable, AccountsAskedOnceContestedHoldAsIfKnownFromTheStart) {
  const Case cases[] = {
      {"below half the places nobody is asked; from half on, everyone before anyone is seated",
       4,
       {{0, Op::seat, "?B:1", "seated"},
        {100, Op::seat, "?A:caller", "seated"},
        {150, Op::progress, "?A:caller", "100 bytes"},
        {200, Op::seat, "?B:2", "ask"},
        {200, Op::ask, "?B:1", "own"},
        {200, Op::ask, "?A:caller", "own"},
        {200, Op::seat_asked, "?B:2", "seated"},
        {200, Op::seat, "B:3", "seated"},
        // the caller's head came at 100 and its body is late: it stands older
        // than B:2 and B:3, yet as A it holds one place, fewer than B, so B's
        // newcomers turn over B's own; not asked, it would have been the
        // second to go as one of the places not yet asked
        {700, Op::seat, "B:4", "seated,displaced=?B:1"},
        {720, Op::seat, "B:5", "seated,displaced=?B:2"},
        {730, Op::progress, "?A:caller", "100 bytes"},
        {740, Op::serve, "?A:caller", "ok"}}},
      {"a newcomer whose account is known still waits for those not yet asked",
       4,
       {{0, Op::seat, "?B:1", "seated"},
        {1, Op::seat, "?B:2", "seated"},
        {2, Op::seat, "A:caller", "ask"},
        {3, Op::ask, "?B:1", "own"},
        {3, Op::ask, "?B:2", "own"},
        {4, Op::seat, "A:caller", "seated"}}},
      {"a place asked for keeps its standing in its account's queue: the oldest still goes first",
       3,
       {{0, Op::seat, "?B:old", "seated"},
        {100, Op::seat, "B:newer", "seated"},
        {200, Op::ask, "?B:old", "own"},
        {300, Op::seat, "B:newest", "seated"},
        {900, Op::seat, "B:next", "seated,displaced=?B:old"}}},
      {"a place that left or was taken back is not asked for",
       2,
       {{0, Op::seat, "?B:gone", "seated"},
        {1, Op::leave, "?B:gone", ""},
        {2, Op::ask, "?B:gone", "not yet asked"},
        {3, Op::seat, "?B:stalled", "seated"},
        {4, Op::seat, "C:1", "ask"},
        // the server asked and the system could not tell for ?B:stalled: the
        // newcomer is seated on what is known
        {4, Op::seat_asked, "?C:1", "seated"},
        {600, Op::seat_asked, "?A:1", "seated,displaced=?B:stalled"},
        {601, Op::ask, "?B:stalled", "not yet asked"},
        {602, Op::ask, "?D:never-seated", "not yet asked"}}},
  };
  for (const Case& c : cases) run(c);
}

// A server whose one caller may have as many requests running as it has
// places, and more arriving (the bridge's token holder), lets that caller's
// next newcomer wait while its account holds every place, for one to end or
// give way; once another account holds one, the excess is turned away as
// everywhere else.
TEST(PlaceTable, OneAccountHoldingEveryPlaceLetsItsNextNewcomerWaitWhereAsked) {
  const std::vector<Case> cases = {
      {"asked: every place serves the one account",
       2,
       {{0, Op::seat, "a", "seated"},
        {0, Op::seat, "b", "seated"},
        {1, Op::serve, "a", "ok"},
        {1, Op::serve, "b", "ok"},
        {2, Op::seat, "c", "waits,until=12"},
        {3, Op::answer_work, "a", "ok"},
        {4, Op::seat, "c", "waits,until=14"},
        {5, Op::leave, "a", "wake"},
        {6, Op::seat, "c", "seated"}},
       true},
      {"asked: a place lingering after its whole answer frees by itself",
       2,
       {{0, Op::seat, "a", "seated"},
        {0, Op::seat, "b", "seated"},
        {1, Op::serve, "a", "ok"},
        {1, Op::serve, "b", "ok"},
        {2, Op::answer_work, "b", "ok"},
        {3, Op::linger, "b", "ok"},
        {4, Op::seat, "c", "waits,until=14"},
        {103, Op::seat, "c", "seated,displaced=b"}},
       true},
      {"asked: a place still being read, as another call of the same caller's just seated is, is waited for",
       2,
       {{0, Op::seat, "a", "seated"},
        {0, Op::seat, "b", "seated"},
        {1, Op::serve, "a", "ok"},
        {2, Op::seat, "c", "waits,until=12"},
        {3, Op::progress, "b", "200 bytes"},
        {4, Op::serve, "b", "ok"},
        {5, Op::seat, "c", "waits,until=15"},
        {6, Op::leave, "b", "wake"},
        {6, Op::seat, "c", "seated"}},
       true},
      {"asked: one that stops coming gives way to the waiting newcomer after its grace",
       2,
       {{0, Op::seat, "a", "seated"},
        {0, Op::seat, "b", "seated"},
        {1, Op::serve, "a", "ok"},
        {495, Op::seat, "c", "waits,until=500"},
        {500, Op::seat, "c", "seated,displaced=b"}},
       true},
      {"asked: another account's places turn its excess away",
       2,
       {{0, Op::seat, "A:a", "seated"},
        {0, Op::seat, "B:b", "seated"},
        {1, Op::serve, "A:a", "ok"},
        {1, Op::serve, "B:b", "ok"},
        {2, Op::seat, "B:c", "closed,until=12"},
        {2, Op::seat, "A:c", "closed,until=12"}},
       true},
      {"not asked: the excess is turned away",
       2,
       {{0, Op::seat, "a", "seated"},
        {0, Op::seat, "b", "seated"},
        {1, Op::serve, "a", "ok"},
        {1, Op::serve, "b", "ok"},
        {2, Op::seat, "c", "closed,until=12"}}},
  };
  for (const Case& c : cases) run(c);
}

TEST(PlaceTable, StopsAndFreesAsTheServerNeeds) {
  const Case cases[] = {
      {"the stop takes back only what is still reading; the last to leave says so",
       3,
       {{0, Op::seat, "reading", "seated"},
        {0, Op::seat, "serving", "seated"},
        {0, Op::seat, "answering", "seated"},
        {1, Op::serve, "serving", "ok"},
        {1, Op::answer, "answering", "ok"},
        {2, Op::stop, "", "reading"},
        {3, Op::seat, "late", "waits,until=13"},
        {4, Op::leave, "reading", ""},
        {5, Op::leave, "serving", ""},
        {6, Op::leave, "answering", "last"}}},
      {"out of descriptors: the stalled one is freed, or none within its grace",
       3,
       {{0, Op::seat, "a", "seated"},
        {100, Op::seat, "b", "seated"},
        {200, Op::displace_one, "", "none"},
        {500, Op::displace_one, "", "a"},
        {510, Op::seat, "c", "seated"},
        {520, Op::seat, "d", "seated"},
        {530, Op::seat, "e", "closed,until=540"},
        {600, Op::seat, "e", "seated,displaced=b"}}},
      {"a crowd of two gone from its peak asks once for memory to be given back",
       4,
       {{0, Op::seat, "a", "seated"},
        {0, Op::seat, "b", "seated"},
        {0, Op::seat, "c", "seated"},
        {1, Op::leave, "a", ""},
        {2, Op::leave, "b", "give_back"},
        {3, Op::leave, "b", ""},
        {4, Op::leave, "c", ""}}},
      {"a crowd that stays and turns its places over asks for memory to be given back once per places displaced",
       2,
       {{0, Op::seat, "a", "seated"},
        {0, Op::seat, "b", "seated"},
        {500, Op::displace_one, "", "a"},
        {500, Op::seat, "c", "seated"},
        {600, Op::displace_one, "", "b,give_back"},
        {600, Op::seat, "d", "seated"},
        {1100, Op::seat, "e", "seated,displaced=c"},
        {1100, Op::seat, "f", "seated,displaced=d,give_back"},
        // a leave from the full table wakes whoever waits; one from a table
        // with room wakes nobody, and the crowd gone asks again
        {1200, Op::leave, "e", "wake"},
        {1300, Op::leave, "f", "give_back"}}},
  };
  for (const Case& c : cases) run(c);
}

TEST(PlaceTable, ABodyHoldsItsRoomOnlyIfItCanArriveInTime) {
  using std::chrono::seconds;
  constexpr std::uint64_t KiB = 1024;
  const struct {
    const char* what;
    std::uint64_t arrived;
    Clock::duration over;
    std::uint64_t missing;
    Clock::duration left;
    bool arrives;
  } cases[] = {
      {"whole: nothing missing, however late", 0, seconds(9), 0, seconds(0), true},
      {"a byte every 0.9 s, 2 MiB to come", 1, milliseconds(900), 2048 * KiB, seconds(4), false},
      {"nothing since its room came", 0, seconds(1), 1, seconds(4), false},
      {"streamed 64 KiB every 5 ms", 640 * KiB, milliseconds(50), 1024 * KiB, seconds(4), true},
      {"just fast enough", 1024 * KiB, seconds(1), 4096 * KiB, seconds(4), true},
      {"just too slow", 1024 * KiB, seconds(1), 4096 * KiB, milliseconds(3999), false},
      {"judged over the grace when seen for less", 64 * KiB, milliseconds(10), 1024 * KiB, seconds(4), false},
      {"its deadline passed", 4096 * KiB, seconds(1), 1, seconds(0), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(arrives_in_time(c.arrived, c.over, c.missing, c.left), c.arrives) << c.what;
  }
}

TEST(PlaceTable, PlacesFollowTheOpenFileLimit) {
  EXPECT_EQ(places_for(1024, 1024), 1024u - kReservedDescriptors);
  EXPECT_EQ(places_for(1'048'576, 1024), 1024u);
  EXPECT_EQ(places_for(1'048'576, 4096), 4096u);
  EXPECT_EQ(places_for(20, 1024), 8u);
  EXPECT_EQ(places_for(0, 1024), 8u);
  // What the server holds for itself comes off the limit too, never wrapping
  // below nothing.
  EXPECT_EQ(places_for(1024, 1024, 100), 1024u - kReservedDescriptors - 100);
  EXPECT_EQ(places_for(1'048'576, 1024, 100), 1024u);
  EXPECT_EQ(places_for(100 + kReservedDescriptors + 9, 1024, 100), 9u);
  EXPECT_EQ(places_for(100 + kReservedDescriptors + 8, 1024, 100), 8u);
  EXPECT_EQ(places_for(50, 1024, 100), 8u);
}

}  // namespace
}  // namespace common::places
