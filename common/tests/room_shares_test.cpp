#include "common/room_shares.h"

#include <gtest/gtest.h>

namespace common::room_shares {
namespace {

using std::chrono::milliseconds;

TEST(RoomShares, ShareDividesTheRoomAmongTheAccountsThatUseIt) {
  struct Row {
    std::size_t capacity, accounts, share;
  } rows[] = {
      {16 << 20, 0, 16 << 20},  // nobody yet: the first comer may hold it all
      {16 << 20, 1, 16 << 20},
      {16 << 20, 2, 8 << 20},
      {16 << 20, 3, (16 << 20) / 3},
      {5, 10, 1},  // never nothing
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.capacity) + " among " + std::to_string(r.accounts));
    EXPECT_EQ(share(r.capacity, r.accounts), r.share);
  }
}

TEST(RoomShares, GrantKeepsEachAccountWithinItsShareUnlessItHoldsNone) {
  constexpr std::size_t kRoom = 100;
  struct Row {
    const char* what;
    std::size_t reserved, held, bytes, share;
    bool granted;
  } rows[] = {
      {"fits, within the share", 40, 10, 30, 50, true},
      {"fits, exactly the share", 40, 20, 30, 50, true},
      {"fits, past the share", 40, 30, 30, 50, false},
      {"past the share, but the account holds none", 0, 0, 80, 50, true},
      {"holds none, does not fit", 30, 0, 80, 50, false},
      {"exactly the room left", 70, 0, 30, 100, true},
      {"one byte past the room", 71, 0, 30, 100, false},
      {"one account: the whole room", 60, 60, 40, 100, true},
      {"reserved past the room (never wraps)", 120, 0, 1, 100, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(may_grant(kRoom, r.reserved, r.held, r.bytes, r.share), r.granted);
  }
}

TEST(RoomShares, HolderOverItsShareYieldsToAnotherAccountAfterTheGrace) {
  const Clock::time_point t0{};
  struct Row {
    const char* what;
    std::size_t held, share;
    bool another_waits;
    int held_for_ms;
    bool yields;
  } rows[] = {
      {"over its share, another waits, grace passed", 16, 8, true, 500, true},
      {"over its share, another waits, within the grace", 16, 8, true, 499, false},
      {"over its share, nobody else waits", 16, 8, false, 5000, false},
      {"at its share exactly", 8, 8, true, 5000, false},
      {"under its share", 2, 8, true, 5000, false},
      {"long past the grace", 9, 8, true, 60000, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(yields(r.held, r.share, r.another_waits, t0, t0 + milliseconds(r.held_for_ms)), r.yields);
  }
}

}  // namespace
}  // namespace common::room_shares
