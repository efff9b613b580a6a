#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "cuexec/breaker.h"
#include "presence/presence.h"

namespace agent_core {
namespace {

std::atomic<std::uint64_t> g_now{1'000'000'000'000};

class BreakerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_unix_now_ms_for_testing([] { return g_now.load(); });
    set_breaker_values_for_testing({});
    presence::publish_presence(presence::Hidden{});
  }
  void TearDown() override {
    set_unix_now_ms_for_testing(nullptr);
    set_breaker_values_for_testing({});
  }
  static void fail_acts(int n) {
    for (int i = 0; i < n; ++i) breaker_count_act(true);
  }
};

const std::string kRegroundingText =
    "circuit_breaker_requires_regrounding: 3 consecutive actions failed. Re-observe or capture the target, "
    "diagnose the changed state, then issue one corrected attempt.";
const std::string kPausedText =
    "circuit breaker: 3 consecutive actions failed \xE2\x80\x94 paused for a human. Reset to continue.";

TEST_F(BreakerTest, OpensAtThreeFailuresAndForgetsThemAfter120Seconds) {
  const std::uint64_t t0 = g_now.load();
  fail_acts(2);
  EXPECT_FALSE(breaker_open());
  fail_acts(1);
  struct Case {
    std::int64_t elapsed_ms;
    bool open;
  };
  // Exactly 120 000 ms is still open; a clock gone back is open too.
  for (Case c : {Case{0, true}, Case{120000, true}, Case{-5000, true}}) {
    g_now = t0 + static_cast<std::uint64_t>(c.elapsed_ms);
    EXPECT_EQ(breaker_open(), c.open) << c.elapsed_ms;
    EXPECT_EQ(breaker_values().consecutive_failures, 3u);
  }
  g_now = t0 + 120001;
  EXPECT_FALSE(breaker_open());
  EXPECT_EQ(breaker_values().consecutive_failures, 0u);
}

TEST_F(BreakerTest, TheRefusalAsksForRegroundingFirstAndForAHumanOnceRegrounded) {
  fail_acts(3);
  EXPECT_EQ(breaker_refusal(), kRegroundingText);
  EXPECT_EQ(presence::current_presence(),
            presence::PresenceState(presence::Status{
                "The last actions failed, so I'm checking the current screen before correcting course."}));
  // A refusal changes none of the three values.
  EXPECT_EQ(breaker_values(), (BreakerValues{3, g_now.load(), false}));

  breaker_note_regrounding();
  EXPECT_EQ(breaker_values(), (BreakerValues{0, g_now.load(), true}));
  EXPECT_EQ(presence::current_presence(),
            presence::PresenceState(
                presence::Status{"I refreshed my view of the screen and am trying one corrected action."}));
  EXPECT_EQ(breaker_refusal(), std::nullopt);

  fail_acts(3);
  EXPECT_EQ(breaker_refusal(), kPausedText);
  EXPECT_EQ(presence::current_presence(),
            presence::PresenceState(presence::Prompt{
                "3 attempted changes failed, so I've paused further changes while the AI diagnoses the cause. "
                "Allow permits one corrected attempt; Not now stops here.",
                "permit one corrected attempt"}));
  // Looking again does not help once regrounded; only time does.
  breaker_note_regrounding();
  EXPECT_EQ(breaker_refusal(), kPausedText);
  g_now = g_now.load() + 120001;
  EXPECT_EQ(breaker_refusal(), std::nullopt);
  EXPECT_TRUE(breaker_values().regrounded);
}

TEST_F(BreakerTest, TheCountShowsInTheRefusalAndTheThresholdInThePrompt) {
  set_breaker_values_for_testing({5, g_now.load(), true});
  EXPECT_EQ(breaker_refusal(),
            "circuit breaker: 5 consecutive actions failed \xE2\x80\x94 paused for a human. Reset to continue.");
  auto state = presence::current_presence();
  ASSERT_TRUE(std::holds_alternative<presence::Prompt>(state));
  EXPECT_EQ(std::get<presence::Prompt>(state).message.substr(0, 2), "3 ");
}

TEST_F(BreakerTest, ASuccessfulActResetsCountAndRegrounding) {
  set_breaker_values_for_testing({2, g_now.load(), true});
  breaker_count_act(false);
  EXPECT_EQ(breaker_values().consecutive_failures, 0u);
  EXPECT_FALSE(breaker_values().regrounded);
  fail_acts(2);
  breaker_count_act(false);
  fail_acts(2);
  EXPECT_FALSE(breaker_open());
}

TEST_F(BreakerTest, RegroundingWhileClosedChangesNothing) {
  fail_acts(2);
  breaker_note_regrounding();
  EXPECT_EQ(breaker_values(), (BreakerValues{2, g_now.load(), false}));
  EXPECT_EQ(presence::current_presence(), presence::PresenceState(presence::Hidden{}));
}

TEST(BreakerClock, ReadsTheWallClockInMilliseconds) {
  const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const std::uint64_t now = unix_now_ms();
  EXPECT_GE(now, static_cast<std::uint64_t>(before));
  EXPECT_LT(now, static_cast<std::uint64_t>(before) + 60000);
}

}  // namespace
}  // namespace agent_core
