// The places of a server start, at times of the test's choosing.
#include "main/connection_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <asio/io_context.hpp>

namespace elev {
namespace {

using std::chrono::milliseconds;

class ConnectionTableTest : public ::testing::Test {
 protected:
  std::shared_ptr<Connection> connection() { return std::make_shared<Connection>(platform::PipeStream(io_)); }
  // A connection seated at `at` in a free place.
  std::shared_ptr<Connection> seated(ConnectionTable& table, Clock::time_point at) {
    auto c = connection();
    auto s = table.seat(*c, at);
    EXPECT_TRUE(s.seated);
    EXPECT_EQ(s.displaced, nullptr);
    return c;
  }
  // Seats `c` at `at`: the connection it displaced, if any.
  std::shared_ptr<Connection> displaced_by(ConnectionTable& table, Connection& c, Clock::time_point at) {
    auto s = table.seat(c, at);
    EXPECT_TRUE(s.seated);
    return s.displaced;
  }

  const Clock::time_point t0 = Clock::now();

 private:
  asio::io_context io_;
};

TEST_F(ConnectionTableTest, ANewcomerTakesTheLongestWaitersPlaceOnceItsGraceIsOver) {
  ConnectionTable table(2, milliseconds(100), 64);
  auto oldest = seated(table, t0);
  auto younger = seated(table, t0 + milliseconds(10));
  auto newcomer = connection();

  auto early = table.seat(*newcomer, t0 + milliseconds(50));
  EXPECT_FALSE(early.seated);
  EXPECT_GT(early.retry_at, t0 + milliseconds(50));
  EXPECT_LE(early.retry_at, t0 + milliseconds(100)) << "asks again once the grace is over";

  auto in_time = table.seat(*newcomer, t0 + milliseconds(100));
  ASSERT_TRUE(in_time.seated);
  EXPECT_EQ(in_time.displaced, oldest);
  EXPECT_TRUE(oldest->taken_back);
  EXPECT_FALSE(table.request_complete(*oldest)) << "its request came too late";
  EXPECT_FALSE(younger->taken_back);
  EXPECT_EQ(table.live(), 2u) << "the place passed on";
  table.leave(*oldest);
  EXPECT_EQ(table.live(), 2u);

  // Next in line is the younger; the newcomer's grace has only begun.
  auto next = connection();
  EXPECT_EQ(displaced_by(table, *next, t0 + milliseconds(150)), younger);
}

TEST_F(ConnectionTableTest, AConnectionWhoseRequestIsCompleteIsNeverDisplaced) {
  ConnectionTable table(2, milliseconds(0), 64);
  auto complete = seated(table, t0);
  auto waiting = seated(table, t0);
  ASSERT_TRUE(table.request_complete(*complete));

  auto first = connection();
  EXPECT_EQ(displaced_by(table, *first, t0 + std::chrono::hours(1)), waiting);
  ASSERT_TRUE(table.request_complete(*first));
  auto second = connection();
  EXPECT_FALSE(table.seat(*second, t0 + std::chrono::hours(2)).seated) << "every place holds a whole request";
  EXPECT_FALSE(complete->taken_back);
  table.leave(*complete);
  EXPECT_EQ(displaced_by(table, *second, t0 + std::chrono::hours(2)), nullptr) << "a free place";
}

// A whole request keeps its place while its verb runs; once its answer waits
// for a reader that does not come, the place is in line again, behind those
// that waited longer.
TEST_F(ConnectionTableTest, AnAnswerThatWaitsForItsReaderCanBeDisplacedAfterItsGrace) {
  ConnectionTable table(2, milliseconds(100), 64);
  auto unread = seated(table, t0);
  auto waiting = seated(table, t0 + milliseconds(10));
  ASSERT_TRUE(table.request_complete(*unread));
  table.answer_waits(*unread, t0 + milliseconds(500));

  auto first = connection();
  EXPECT_EQ(displaced_by(table, *first, t0 + milliseconds(550)), waiting) << "the longer wait goes first";
  auto second = connection();
  EXPECT_FALSE(table.seat(*second, t0 + milliseconds(550)).seated) << "within the answer's grace";
  EXPECT_EQ(displaced_by(table, *second, t0 + milliseconds(600)), unread);
  EXPECT_TRUE(unread->taken_back);
  table.leave(*unread);
  EXPECT_EQ(table.live(), 2u) << "the place passed on";
}

TEST_F(ConnectionTableTest, AStopTakesOnlyThePlacesOfThoseWaitingForTheirRequest) {
  ConnectionTable table(4, milliseconds(100), 64);
  auto waiting = seated(table, t0);
  auto complete = seated(table, t0);
  auto also_waiting = seated(table, t0);
  ASSERT_TRUE(table.request_complete(*complete));
  auto unread = seated(table, t0);
  ASSERT_TRUE(table.request_complete(*unread));
  table.answer_waits(*unread, t0);

  auto stopped = table.stop();
  EXPECT_EQ(stopped.taken_back, (std::vector<std::shared_ptr<Connection>>{waiting, also_waiting}));
  EXPECT_FALSE(stopped.empty);
  EXPECT_FALSE(table.seat(*connection(), t0).seated) << "no one is seated any more";
  EXPECT_FALSE(table.leave(*waiting).last_at_stop);
  EXPECT_FALSE(table.leave(*complete).last_at_stop);
  EXPECT_FALSE(unread->taken_back) << "an answer waiting for its reader has its deadline";
  EXPECT_TRUE(table.leave(*unread).last_at_stop);
  EXPECT_EQ(table.live(), 0u);
}

TEST_F(ConnectionTableTest, ACrowdIsGoneWhenAsManyHaveLeftOnceUntilMemoryIsGivenBack) {
  constexpr std::size_t kCrowd = 64;
  ConnectionTable table(1024, milliseconds(0), kCrowd);
  std::vector<std::shared_ptr<Connection>> in_table;
  auto seat = [&](std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) in_table.push_back(seated(table, t0));
  };
  // How many leave before one is told that the crowd has gone.
  auto leave_until_gone = [&]() -> std::size_t {
    for (std::size_t left = 1; !in_table.empty(); ++left) {
      auto c = in_table.back();
      in_table.pop_back();
      if (table.leave(*c).crowd_gone) return left;
    }
    return 0;
  };

  seat(kCrowd - 1);
  EXPECT_EQ(leave_until_gone(), 0u) << "fewer than a crowd at most";
  seat(200);
  EXPECT_EQ(leave_until_gone(), kCrowd);
  EXPECT_EQ(leave_until_gone(), 0u) << "once, until memory is given back";
  table.memory_given_back();
  seat(kCrowd);
  EXPECT_EQ(leave_until_gone(), kCrowd) << "a fall from the most there were since";
}

}  // namespace
}  // namespace elev
