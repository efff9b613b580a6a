#include "common/log.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "common/clock.h"

namespace common::log {
namespace {

constexpr long long kMicros = 1'797'270'125'123'456;  // 2026-12-14T17:42:05.123456Z
constexpr const char* kTarget = "agent_core::local_bridge";

TEST(LogFormat, PlainLineHasTimeLevelTargetMessageAndFields) {
  EXPECT_EQ(format_line(kMicros, Level::Info, kTarget, "message", {{"key", "value"}}, false),
            "2026-12-14T17:42:05.123456Z  INFO agent_core::local_bridge: message key=value");
  EXPECT_EQ(format_line(kMicros, Level::Warn, kTarget, "a b", {{"k1", "v 1"}, {"k2", ""}}, false),
            "2026-12-14T17:42:05.123456Z  WARN agent_core::local_bridge: a b k1=v 1 k2=");
  EXPECT_EQ(format_line(kMicros, Level::Error, "t", "", {}, false), "2026-12-14T17:42:05.123456Z ERROR t: ");
}

TEST(LogFormat, EveryLevelTakesFiveCharacters) {
  const std::pair<Level, const char*> levels[] = {
      {Level::Trace, "TRACE"}, {Level::Debug, "DEBUG"}, {Level::Info, " INFO"},
      {Level::Warn, " WARN"},  {Level::Error, "ERROR"},
  };
  for (const auto& [level, text] : levels) {
    EXPECT_EQ(format_line(0, level, "t", "m", {}, false), std::string("1970-01-01T00:00:00.000000Z ") + text + " t: m");
  }
}

TEST(LogFormat, TimeStampIsUtcWithSixDigitsOfMicroseconds) {
  const std::pair<long long, const char*> times[] = {
      {0, "1970-01-01T00:00:00.000000Z"},
      {7, "1970-01-01T00:00:00.000007Z"},
      {951'782'400'000'001, "2000-02-29T00:00:00.000001Z"},  // leap day
      {4'102'444'799'999'999, "2099-12-31T23:59:59.999999Z"},
      {-1, "1969-12-31T23:59:59.999999Z"},
  };
  for (const auto& [micros, text] : times) {
    std::string line = format_line(micros, Level::Info, "t", "m", {}, false);
    EXPECT_EQ(line.substr(0, line.find(' ')), text) << micros;
  }
}

TEST(LogFormat, ColourLineDimsTimeAndTargetAndColoursTheLevel) {
  EXPECT_EQ(format_line(kMicros, Level::Info, kTarget, "message", {{"key", "value"}}, true),
            "\x1b[2m2026-12-14T17:42:05.123456Z\x1b[0m \x1b[32m INFO\x1b[0m "
            "\x1b[2magent_core::local_bridge\x1b[0m: message key=value");
  EXPECT_NE(format_line(0, Level::Warn, "t", "m", {}, true).find("\x1b[33m WARN\x1b[0m"), std::string::npos);
  EXPECT_NE(format_line(0, Level::Error, "t", "m", {}, true).find("\x1b[31mERROR\x1b[0m"), std::string::npos);
}

TEST(LogColour, OnlyAPresentValidNonEmptyNoColorTurnsColoursOff) {
  EXPECT_TRUE(colour_wanted(std::nullopt, true));
  EXPECT_TRUE(colour_wanted(std::string(), true));
  EXPECT_TRUE(colour_wanted(std::string("\xEF\xBF\xBD"), false));  // not valid Unicode: left on
  EXPECT_FALSE(colour_wanted(std::string("1"), true));
  EXPECT_FALSE(colour_wanted(std::string("0"), true));
  EXPECT_FALSE(colour_wanted(std::string(" "), true));
}

class LogEmitTest : public testing::Test {
 protected:
  void SetUp() override {
    set_unix_clock_for_testing([] { return std::int64_t{1'797'270'125}; });
    set_colour(false);
    set_sink_for_testing([this](const std::string& line) {
      std::lock_guard lock(mu_);
      lines_.push_back(line);
    });
  }
  void TearDown() override {
    set_sink_for_testing({});
    set_colour(true);
    set_unix_clock_for_testing({});
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

  std::mutex mu_;
  std::vector<std::string> lines_;
};

TEST_F(LogEmitTest, InfoAndAboveAreWrittenDebugAndTraceDropped) {
  emit(Level::Trace, kTarget, "trace");
  emit(Level::Debug, kTarget, "local bridge accept error: x");
  info(kTarget, "listening", {{"port", "4000"}});
  warn(kTarget, "careful");
  error(kTarget, "broken");
  EXPECT_EQ(lines(), (std::vector<std::string>{
                         "2026-12-14T17:42:05.000000Z  INFO agent_core::local_bridge: listening port=4000",
                         "2026-12-14T17:42:05.000000Z  WARN agent_core::local_bridge: careful",
                         "2026-12-14T17:42:05.000000Z ERROR agent_core::local_bridge: broken",
                     }));
}

TEST_F(LogEmitTest, ColourSettingAppliesToEmittedLines) {
  set_colour(true);
  info("t", "m");
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0].rfind("\x1b[2m2026-12-14T17:42:05.000000Z\x1b[0m", 0), 0u);
}

TEST(LogStdout, ConcurrentEventsComeOutAsWholeLines) {
  set_colour(false);
  testing::internal::CaptureStdout();
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        info("t", "event", {{"thread", std::to_string(t)}, {"i", std::to_string(i)}, {"pad", std::string(300, 'x')}});
      }
    });
  }
  for (auto& th : threads) th.join();
  std::string out = testing::internal::GetCapturedStdout();
  set_colour(true);

  std::istringstream in(out);
  std::set<std::string> seen;
  std::string line;
  while (std::getline(in, line)) {
    auto at = line.find(" t: event thread=");
    ASSERT_NE(at, std::string::npos) << line;
    ASSERT_EQ(line.size() - line.rfind(" pad="), 5 + 300u) << line;
    seen.insert(line.substr(at, line.rfind(" pad=") - at));
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace common::log
