// The helper's connections in the shared table of places (whose rules
// common/tests/places_test.cpp checks): whoever loses its place is marked
// before it is handed out to be closed, and the request's deadline counts
// from the seating.
#include "main/connection_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <asio/io_context.hpp>

namespace elev {
namespace {

using std::chrono::milliseconds;
using Connections = std::vector<std::shared_ptr<Connection>>;

class ConnectionTableTest : public ::testing::Test {
 protected:
  std::shared_ptr<Connection> connection() { return std::make_shared<Connection>(platform::PipeStream(io_)); }
  std::shared_ptr<Connection> seated(ConnectionTable& table, Clock::time_point at) {
    auto c = connection();
    auto s = table.seat(*c, at);
    EXPECT_TRUE(s.seated);
    EXPECT_EQ(s.displaced, nullptr);
    EXPECT_EQ(c->seated_at, at);
    return c;
  }

  const Clock::time_point t0 = Clock::now();

 private:
  asio::io_context io_;
};

TEST_F(ConnectionTableTest, WhoeverLosesItsPlaceIsMarkedBeforeItIsHandedOut) {
  ConnectionTable table(common::places::Rules{3});
  auto stalled = seated(table, t0);
  auto served = seated(table, t0);
  auto also_stalled = seated(table, t0 + milliseconds(100));
  ASSERT_TRUE(table.enter(*served, Stage::serving, t0));

  auto newcomer = connection();
  auto early = table.seat(*newcomer, t0 + milliseconds(10));
  EXPECT_FALSE(early.seated);
  EXPECT_EQ(table.retry_at(t0 + milliseconds(10)), early.retry_at);
  auto s = table.seat(*newcomer, t0 + common::places::kStallGrace);
  ASSERT_TRUE(s.seated);
  EXPECT_EQ(s.displaced, stalled);
  EXPECT_TRUE(stalled->taken_back);
  EXPECT_FALSE(table.enter(*stalled, Stage::serving, t0 + common::places::kStallGrace)) << "its request came too late";

  // Out of descriptors: the next stalled one frees its place.
  EXPECT_EQ(table.displace_one(t0 + milliseconds(100) + common::places::kStallGrace), also_stalled);
  EXPECT_TRUE(also_stalled->taken_back);
  EXPECT_EQ(table.live(), 2u);

  auto stopped = table.stop();
  EXPECT_EQ(stopped.taken_back, Connections{newcomer}) << "the stop takes only what is still reading";
  EXPECT_TRUE(newcomer->taken_back);
  EXPECT_FALSE(served->taken_back);
  EXPECT_FALSE(stopped.empty);
  EXPECT_TRUE(table.leave(*served)) << "the last to leave a stopped table says so";
}

}  // namespace
}  // namespace elev
