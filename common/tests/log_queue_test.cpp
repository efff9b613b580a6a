#include "common/log_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace common::log_queue {
namespace {

enum class Act { post, take, close };

struct Step {
  int ms;
  Act act;
  std::string text = {};
  std::string kind = {};
  Stream stream = Stream::Error;
  Follow follow = Follow::within_limit;
  std::optional<std::uint64_t> value = {};
};

struct Case {
  const char* name;
  Limits limits;
  std::vector<Step> steps;
  std::vector<std::string> written;  // what the takes returned; "out: " marks standard output
};

Step post(int ms, std::string text, std::string kind = {}) { return {ms, Act::post, std::move(text), std::move(kind)}; }
Step post_out(int ms, std::string text) { return {ms, Act::post, std::move(text), {}, Stream::Output}; }
Step post_always(int ms, std::string text, std::string kind) {
  return {ms, Act::post, std::move(text), std::move(kind), Stream::Error, Follow::always};
}
Step post_measured(int ms, std::uint64_t value, std::string kind) {
  return {ms, Act::post, kind + " " + std::to_string(value), std::move(kind), Stream::Error, Follow::within_limit, value};
}
Step take_at(int ms) { return {ms, Act::take}; }
Step close_at(int ms) { return {ms, Act::close}; }

Limits small(std::size_t lines, std::size_t bytes, std::size_t kinds) {
  Limits l;
  l.lines = lines;
  l.bytes = bytes;
  l.kinds = kinds;
  return l;
}

const std::string kDropped = " dropped: the log could not be written fast enough";

TEST(LogQueue, RepeatsOfAKindWithinASecondBecomeOneLineAndEveryLineIsWrittenOrCounted) {
  const Case cases[] = {
      {"a line is written as it was posted", {}, {post(0, "a"), take_at(0)}, {"a"}},
      {"repeats within the second are counted, and written when it ends",
       {},
       {post(0, "a"), post(100, "a"), post(200, "a"), post(300, "a"), take_at(50), take_at(999), take_at(1000)},
       {"a", "a (and 2 more like it in the last second)"}},
      {"a single repeat reads as it was posted", {}, {post(0, "a"), post(500, "a"), take_at(1000)}, {"a", "a"}},
      {"a kind that goes on repeating is one line a second; after a quiet second it is written again",
       {},
       {post(0, "a"), post(500, "a"), post(1200, "a"), post(1300, "a"), take_at(1300), take_at(2200),
        take_at(3200), post(3300, "a"), take_at(3300)},
       {"a", "a", "a (and 1 more like it in the last second)", "a"}},
      {"the caller's kind: the last line stands for the counted ones",
       {},
       {post(0, "failed: x 1", "failed: x"), post(10, "failed: x 2", "failed: x"), post(20, "failed: x 3", "failed: x"),
        take_at(1000)},
       {"failed: x 1", "failed: x 3 (and 1 more like it in the last second)"}},
      {"kinds are counted apart, in the order their lines came",
       {},
       {post(0, "a"), post(0, "b"), post(10, "a"), post(10, "b"), post(20, "b"), take_at(1000)},
       {"a", "b", "a", "b (and 1 more like it in the last second)"}},
      {"a full queue drops lines, and says how many once it is written",
       small(2, 1000, 64),
       {post(0, "a"), post(0, "b"), post(0, "c"), post(0, "d"), take_at(0), post(1, "e"), take_at(1)},
       {"a", "b", "2 log lines were" + kDropped, "e"}},
      {"the byte bound drops too, on each stream apart",
       small(100, 4, 64),
       {post(0, "abc"), post(0, "de"), post_out(0, "fg"), take_at(0)},
       {"abc", "out: 1 log line was" + kDropped, "1 log line was" + kDropped}},
      {"a dropped line's repeats are still counted",
       small(1, 1000, 64),
       {post(0, "a"), post(0, "b"), post(10, "b"), post(20, "b"), take_at(1000)},
       {"a", "b (and 1 more like it in the last second)", "1 log line was" + kDropped}},
      {"kinds beyond the table are counted together",
       small(100, 1000, 2),
       {post(0, "a"), post(0, "b"), post(0, "c"), post(0, "d"), post(0, "e"), take_at(999), take_at(1000)},
       {"a", "b", "c", "e (and 1 more of various kinds in the last second)"}},
      {"a kind whose second was quiet leaves room in the table",
       small(100, 1000, 1),
       {post(0, "a"), take_at(1000), post(1000, "b"), post(1001, "b"), take_at(2001)},
       {"a", "b", "b"}},
      {"a reason as the kind: lines that differ only in a sender's number are one kind, and leave the table to others",
       small(100, 1000, 2),
       {post(0, "bad length 1", "bad length"), post(1, "bad length 2", "bad length"), post(2, "bad length 3", "bad length"),
        post(3, "bad length 4", "bad length"), post(4, "timed out"), post(5, "timed out"), take_at(1004)},
       {"bad length 1", "timed out", "bad length 4 (and 2 more like it in the last second)", "timed out"}},
      {"a kind always followed is never counted among various kinds: its lines keep their text and their own count",
       small(100, 1000, 1),
       {post(0, "a"), post(1, "b"), post_always(2, "ran: pipe 1", "ran: pipe"), post(3, "c"),
        post_always(4, "ran: pipe 2", "ran: pipe"), post_always(5, "ran: pipe 3", "ran: pipe"), post(6, "d"),
        take_at(999), take_at(1002)},
       {"a", "b", "ran: pipe 1", "ran: pipe 3 (and 1 more like it in the last second)",
        "d (and 1 more of various kinds in the last second)"}},
      {"a key always followed and the same key in the table are counted apart",
       {},
       {post(0, "x 1", "k"), post_always(1, "y 1", "k"), post(2, "x 2", "k"), post(3, "x 3", "k"),
        post_always(4, "y 2", "k"), take_at(1001)},
       {"x 1", "y 1", "x 3 (and 1 more like it in the last second)", "y 2"}},
      {"many kinds always followed: each is followed, whatever the table's bound",
       small(100, 1000, 1),
       {post_always(0, "p", "p"), post_always(0, "q", "q"), post_always(0, "r", "r"), post_always(1, "p", "p"),
        post_always(1, "q", "q"), post_always(1, "r", "r"), take_at(1000)},
       {"p", "q", "r", "p", "q", "r"}},
      {"a measured kind: the line with the largest value stands for the second, the first of equal ones",
       {},
       {post_measured(0, 5, "wait"), post_measured(10, 40, "wait"), post_measured(20, 900, "wait"),
        post_measured(30, 7, "wait"), post_measured(40, 900, "wait"), take_at(1000)},
       {"wait 5", "wait 900 (and 3 more like it in the last second)"}},
      {"a measured kind's largest is that of its own second: the next second starts from nothing",
       {},
       {post_measured(0, 1, "wait"), post_measured(100, 800, "wait"), post_measured(200, 3, "wait"), take_at(1000),
        post_measured(1100, 20, "wait"), post_measured(1200, 10, "wait"), take_at(2000), post_measured(2500, 2, "wait"),
        take_at(3000), take_at(3500)},
       {"wait 1", "wait 800 (and 1 more like it in the last second)", "wait 20 (and 1 more like it in the last second)",
        "wait 2"}},
      {"a line of a measured kind posted without a value stands as the last does, and the largest starts again after it",
       {},
       {post_measured(0, 1, "wait"), post_measured(10, 50, "wait"), post(20, "wait later", "wait"),
        post_measured(30, 9, "wait"), take_at(1000)},
       {"wait 1", "wait 9 (and 2 more like it in the last second)"}},
      {"measured lines counted among various kinds: the last stands, as for any",
       small(100, 1000, 1),
       {post(0, "a"), post_measured(1, 50, "w"), post_measured(2, 90, "v"), post_measured(3, 9, "x"), take_at(1001)},
       {"a", "w 50", "x 9 (and 1 more of various kinds in the last second)"}},
      {"closing writes every count at once",
       {},
       {post(0, "a"), post(10, "a"), post(20, "a"), post_out(30, "o"), post_out(40, "o"), close_at(50)},
       {"a", "out: o", "a (and 1 more like it in the last second)", "out: o"}},
  };
  const auto t0 = Clock::time_point{} + std::chrono::hours(1);
  for (const auto& c : cases) {
    LogBacklog backlog;
    backlog.limits = c.limits;
    std::vector<std::string> written;
    for (const auto& s : c.steps) {
      const auto now = t0 + std::chrono::milliseconds(s.ms);
      if (s.act == Act::post) {
        offer(backlog, s.stream, s.kind, s.text, now, s.follow, s.value);
        continue;
      }
      for (const auto& line : take(backlog, now, s.act == Act::close))
        written.push_back((line.stream == Stream::Output ? "out: " : "") + line.text);
    }
    EXPECT_EQ(written, c.written) << c.name;
  }
}

TEST(LogQueue, TheWriterWakesWhenTheFirstCountedSecondEnds) {
  const auto t0 = Clock::time_point{} + std::chrono::hours(1);
  LogBacklog backlog;
  offer(backlog, Stream::Error, {}, "a", t0);
  offer(backlog, Stream::Error, {}, "b", t0 + std::chrono::milliseconds(200));
  EXPECT_FALSE(next_count_due(backlog)) << "nothing counted yet";
  offer(backlog, Stream::Error, {}, "b", t0 + std::chrono::milliseconds(300));
  offer(backlog, Stream::Error, {}, "a", t0 + std::chrono::milliseconds(400));
  EXPECT_EQ(next_count_due(backlog), t0 + std::chrono::seconds(1));
  EXPECT_FALSE(idle(backlog));
  (void)take(backlog, t0 + std::chrono::seconds(1));
  EXPECT_EQ(next_count_due(backlog), t0 + std::chrono::milliseconds(1200));
  (void)take(backlog, t0 + std::chrono::milliseconds(1200));
  EXPECT_TRUE(idle(backlog));
}

}  // namespace
}  // namespace common::log_queue
