// One desktop shared by several processes: every change is made whole under
// the lock, none is lost, and the journal keeps one order.
#include <fstream>
#include <set>

#include "desktop_fixture.h"
#include "eventually.h"

namespace platform::desktop_test {
namespace {

using SharedTest = DesktopTest;

TEST_F(SharedTest, ConcurrentApplicationsLoseNoChange) {
  constexpr int kApps = 4;
  constexpr int kSteps = 20;
  std::vector<pid_t> pids;
  for (int a = 0; a < kApps; ++a) {
    std::string reactions;
    for (int i = 1; i <= kSteps; ++i) {
      if (i > 1) reactions += ",";
      reactions += R"({"on": {"at_ms": )" + std::to_string(i * 5) + R"(}, "do": [{"add": {"id": "n)" +
                   std::to_string(i) + R"(", "type": "text", "name": "N", "rect": [0, 0, 5, 5]}}]})";
    }
    std::string scene = R"({"windows": [{"title": "App )" + std::to_string(a) +
                        R"(", "rect": [0, 0, 100, 100]}], "reactions": [)" + reactions + "]}";
    std::filesystem::path file = machine_ / ("app" + std::to_string(a) + ".json");
    std::ofstream(file) << scene;
    pids.push_back(spawn(kx_test::sim::program().string(), {file.string(), "--machine", machine_.string()}));
  }
  std::vector<WindowHandle> windows;
  for (int a = 0; a < kApps; ++a) {
    windows.push_back(wait_for_window("App " + std::to_string(a)));
    ASSERT_NE(windows.back(), 0u);
  }
  // Every application's every timed element arrives, whoever ran it.
  for (int a = 0; a < kApps; ++a) {
    ASSERT_TRUE(kx_test::eventually([&] {
      return dt::element_state(windows[static_cast<std::size_t>(a)], "n" + std::to_string(kSteps)).ok();
    })) << a;
    for (int i = 1; i <= kSteps; ++i) {
      EXPECT_TRUE(dt::element_state(windows[static_cast<std::size_t>(a)], "n" + std::to_string(i)).ok());
    }
  }
  // One journal, numbered without gaps or repeats.
  auto lines = dt::read_journal();
  ASSERT_TRUE(lines.ok());
  std::uint64_t expect = 1;
  std::set<std::uint64_t> writers;
  for (const auto& line : *lines) {
    EXPECT_EQ(line.find("seq")->as_u64(), std::optional<std::uint64_t>(expect++));
    writers.insert(*line.find("pid")->as_u64());
  }
  EXPECT_GE(writers.size(), 2u);
  EXPECT_EQ(journal("effect").size(), static_cast<std::size_t>(kApps * kSteps));
}

}  // namespace
}  // namespace platform::desktop_test
