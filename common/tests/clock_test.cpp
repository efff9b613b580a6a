#include "common/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

namespace common {
namespace {

class ClockTest : public testing::Test {
 protected:
  void TearDown() override {
    set_unix_clock_for_testing({});
    set_mono_clock_for_testing({});
  }
};

TEST_F(ClockTest, SystemReadingsAgreeWithEachOther) {
  std::int64_t before = unix_now();
  std::int64_t millis = unix_now_millis();
  std::int64_t micros = unix_now_micros();
  std::int64_t after = unix_now();
  EXPECT_GT(before, 1'700'000'000);  // the machine's clock is past 2023
  EXPECT_LE(before, millis / 1000);
  EXPECT_LE(millis / 1000, micros / 1'000'000);
  EXPECT_LE(micros / 1'000'000, after);
}

TEST_F(ClockTest, TestClockReplacesAndRestoresTheWallClock) {
  set_unix_clock_for_testing([] { return std::int64_t{1'800'000'123}; });
  EXPECT_EQ(unix_now(), 1'800'000'123);
  EXPECT_EQ(unix_now_millis(), 1'800'000'123'000);
  EXPECT_EQ(unix_now_micros(), 1'800'000'123'000'000);

  set_unix_clock_for_testing([] { return std::int64_t{-5}; });
  EXPECT_EQ(unix_now(), -5);
  EXPECT_EQ(unix_now_millis(), -5000);

  set_unix_clock_for_testing({});
  EXPECT_GT(unix_now(), 1'700'000'000);
}

TEST_F(ClockTest, ScaledTestReadingsSaturateAtTheEndsOfTheRange) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  set_unix_clock_for_testing([] { return kMax; });
  EXPECT_EQ(unix_now(), kMax);
  EXPECT_EQ(unix_now_millis(), kMax);
  EXPECT_EQ(unix_now_micros(), kMax);
  set_unix_clock_for_testing([] { return kMin; });
  EXPECT_EQ(unix_now_millis(), kMin);
}

TEST_F(ClockTest, TestMonotonicClockReplacesAndRestores) {
  MonoTime fixed{std::chrono::hours(5)};
  set_mono_clock_for_testing([fixed] { return fixed; });
  EXPECT_EQ(mono_now(), fixed);
  set_mono_clock_for_testing({});
  MonoTime a = mono_now();
  MonoTime b = mono_now();
  EXPECT_LE(a, b);
  EXPECT_LE(b, std::chrono::steady_clock::now());
}

TEST_F(ClockTest, ReplacingTheClockWhileOtherThreadsReadIsSafe) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        std::int64_t v = unix_now();
        EXPECT_TRUE(v == 1 || v == 2 || v > 1'700'000'000) << v;
      }
    });
  }
  for (int i = 0; i < 2000; ++i) {
    set_unix_clock_for_testing([] { return std::int64_t{1}; });
    set_unix_clock_for_testing([] { return std::int64_t{2}; });
    set_unix_clock_for_testing({});
  }
  stop.store(true);
  for (auto& t : readers) t.join();
}

}  // namespace
}  // namespace common
