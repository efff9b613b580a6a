#include "common/places.h"

#include <gtest/gtest.h>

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

enum class Op { seat, progress, serve, answer, answer_work, linger, leave, stop, displace_one };

struct Step {
  int at_ms;
  Op op;
  std::string who;
  // seat: "seated", "seated,displaced=NAME", "waits,until=MS";
  // enter: "ok" or "taken"; stop: the names taken back, in order;
  // displace_one: the name freed or "none"; leave: "" or "crowd_gone" or "last".
  std::string expect;
};

struct Case {
  const char* what;
  std::size_t places;
  std::vector<Step> steps;
};

// Runs the steps against a table with the default graces, two or three
// places, and a crowd of two.
void run(const Case& c) {
  SCOPED_TRACE(c.what);
  PlaceTable table(Rules{c.places, kStallGrace, kLingerGrace, 2});
  const Clock::time_point t0{};
  std::map<std::string, std::shared_ptr<Record>> records;
  auto record = [&](const std::string& name) {
    auto& r = records[name];
    if (!r) {
      r = std::make_shared<Record>();
      r->name = name;
      r->place.owner = r;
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
      case Op::seat: {
        auto seating = table.seat(r->place, now);
        std::string got;
        if (seating.seated) {
          got = "seated";
          if (seating.displaced) got += ",displaced=" + name_of(seating.displaced);
        } else {
          got = "waits,until=" + std::to_string(
                                     std::chrono::duration_cast<milliseconds>(seating.retry_at - t0).count());
        }
        EXPECT_EQ(got, s.expect);
        break;
      }
      case Op::progress:
        table.progress(r->place, now);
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
        EXPECT_EQ(left.crowd_gone ? "crowd_gone" : left.last_at_stop ? "last" : "", s.expect);
        if (left.crowd_gone) table.memory_given_back();
        break;
      }
      case Op::stop: {
        auto stopped = table.stop();
        std::string got;
        for (const auto& owner : stopped.taken_back) got += (got.empty() ? "" : ",") + name_of(owner);
        if (stopped.empty) got += got.empty() ? "empty" : ",empty";
        EXPECT_EQ(got, s.expect);
        break;
      }
      case Op::displace_one:
        EXPECT_EQ(name_of(table.displace_one(now)), s.expect);
        break;
    }
  }
}

TEST(PlaceTable, DisplacesOnlyWhatMakesNoProgress) {
  const Case cases[] = {
      {"a full table makes a newcomer wait for the oldest stall's grace, then displaces it",
       2,
       {{0, Op::seat, "a", "seated"},
        {100, Op::seat, "b", "seated"},
        {200, Op::seat, "c", "waits,until=210"},
        {495, Op::seat, "c", "waits,until=500"},
        {500, Op::seat, "c", "seated,displaced=a"},
        {500, Op::serve, "a", "taken"},
        {510, Op::leave, "a", ""},
        {600, Op::seat, "d", "seated,displaced=b"}}},
      {"a body written 250 ms after its head, and a body streamed, keep their places",
       2,
       {{0, Op::seat, "head-then-body", "seated"},
        {0, Op::seat, "streamer", "seated"},
        {0, Op::progress, "head-then-body", ""},
        {250, Op::progress, "head-then-body", ""},
        {300, Op::progress, "streamer", ""},
        {600, Op::progress, "streamer", ""},
        {700, Op::seat, "idle", "waits,until=710"},
        {740, Op::serve, "head-then-body", "ok"},
        {900, Op::progress, "streamer", ""},
        {900, Op::seat, "idle", "waits,until=910"},
        {950, Op::serve, "streamer", "ok"},
        {2000, Op::seat, "idle", "waits,until=2010"}}},
      {"the one gone longest without progress goes first, not the oldest",
       3,
       {{0, Op::seat, "old-but-moving", "seated"},
        {100, Op::seat, "idle-1", "seated"},
        {200, Op::seat, "idle-2", "seated"},
        {300, Op::progress, "old-but-moving", ""},
        {650, Op::seat, "x", "seated,displaced=idle-1"},
        {750, Op::seat, "y", "seated,displaced=idle-2"},
        {800, Op::seat, "z", "seated,displaced=old-but-moving"}}},
      {"an answer read slowly keeps its place; an unread refusal gives way; work done never does",
       3,
       {{0, Op::seat, "slow-reader", "seated"},
        {0, Op::seat, "never-reads", "seated"},
        {0, Op::seat, "verb-ran", "seated"},
        {10, Op::answer, "slow-reader", "ok"},
        {10, Op::answer, "never-reads", "ok"},
        {10, Op::answer_work, "verb-ran", "ok"},
        {310, Op::progress, "slow-reader", ""},
        {610, Op::progress, "slow-reader", ""},
        {700, Op::seat, "n1", "seated,displaced=never-reads"},
        {910, Op::progress, "slow-reader", ""},
        {1300, Op::seat, "n2", "seated,displaced=n1"},
        {1400, Op::seat, "n3", "waits,until=1410"},
        {1410, Op::seat, "n3", "seated,displaced=slow-reader"},
        {9000, Op::seat, "n4", "seated,displaced=n2"},
        {9000, Op::seat, "n5", "seated,displaced=n3"},
        {9000, Op::seat, "n6", "waits,until=9010"}}},
      {"a connection lingering after its answer gives way after the short grace, before a later stall",
       2,
       {{0, Op::seat, "answered", "seated"},
        {0, Op::serve, "answered", "ok"},
        {5, Op::linger, "answered", "ok"},
        {50, Op::seat, "reader", "seated"},
        {60, Op::seat, "new", "waits,until=70"},
        {100, Op::seat, "new", "waits,until=105"},
        {105, Op::seat, "new", "seated,displaced=answered"}}},
      {"a serving request is never displaced, and the newcomer waits without end",
       1,
       {{0, Op::seat, "a", "seated"},
        {1, Op::serve, "a", "ok"},
        {60000, Op::seat, "b", "waits,until=60010"}}},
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
        {530, Op::seat, "e", "waits,until=540"},
        {600, Op::seat, "e", "seated,displaced=b"}}},
      {"a crowd of two gone from its peak asks once for memory to be given back",
       4,
       {{0, Op::seat, "a", "seated"},
        {0, Op::seat, "b", "seated"},
        {0, Op::seat, "c", "seated"},
        {1, Op::leave, "a", ""},
        {2, Op::leave, "b", "crowd_gone"},
        {3, Op::leave, "b", ""},
        {4, Op::leave, "c", ""}}},
  };
  for (const Case& c : cases) run(c);
}

TEST(PlaceTable, PlacesFollowTheOpenFileLimit) {
  EXPECT_EQ(places_for(1024, 1024), 1024u - kReservedDescriptors);
  EXPECT_EQ(places_for(1'048'576, 1024), 1024u);
  EXPECT_EQ(places_for(1'048'576, 4096), 4096u);
  EXPECT_EQ(places_for(20, 1024), 8u);
  EXPECT_EQ(places_for(0, 1024), 8u);
}

}  // namespace
}  // namespace common::places
