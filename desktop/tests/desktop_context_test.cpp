#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "desktop/desktop_context.h"
#include "desktop/windows.h"

namespace desktop {
namespace {

TEST(NewDesktopContext, StartsEmptyWithOneBrowserAdapter) {
  DesktopContext c = new_desktop_context({}, {});
  EXPECT_TRUE(c.entries.empty());
  EXPECT_EQ(c.last_id, 0u);
  ASSERT_EQ(c.adapters.size(), 1u);
  EXPECT_EQ(c.adapters[0]->label(), "browser");
  EXPECT_EQ(c.adapters[0]->process_names(),
            (std::vector<std::string_view>{"chrome", "msedge", "brave", "opera", "vivaldi"}));
  ASSERT_NE(c.abort, nullptr);
  EXPECT_FALSE(c.abort->load());
  EXPECT_EQ(c.window_rect, ScreenRect{});
  EXPECT_FALSE(c.takeover);
  EXPECT_FALSE(c.background);
  EXPECT_FALSE(c.force_visual);
}

TEST(NewDesktopContext, EachContextTakesTheNextGeneration) {
  const std::uint64_t first = new_desktop_context({}, {}).generation;
  EXPECT_GE(first, 1u);
  EXPECT_EQ(new_desktop_context({}, {}).generation, first + 1);
  EXPECT_EQ(ENGINE_GENERATION.load(), first + 2);

  // Contexts made on several threads at once never share a generation.
  std::vector<std::vector<std::uint64_t>> seen(4);
  std::vector<std::thread> threads;
  for (auto& list : seen) {
    threads.emplace_back([&list] {
      for (int i = 0; i < 200; ++i) list.push_back(new_desktop_context({}, {}).generation);
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::uint64_t> all;
  for (const auto& list : seen) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), 800u);
  EXPECT_EQ(*all.begin(), first + 2);
  EXPECT_EQ(*all.rbegin(), first + 801);
}

TEST(StripExeSuffix, OnlyOneLowerCaseSuffix) {
  EXPECT_EQ(strip_exe_suffix("chrome.exe"), "chrome");
  EXPECT_EQ(strip_exe_suffix("CHROME.EXE"), "CHROME.EXE");
  EXPECT_EQ(strip_exe_suffix("chrome.Exe"), "chrome.Exe");
  EXPECT_EQ(strip_exe_suffix("a.exe.exe"), "a.exe");
  EXPECT_EQ(strip_exe_suffix(".exe"), "");
  EXPECT_EQ(strip_exe_suffix("chrome"), "chrome");
}

TEST(PathFileName, AfterTheLastSeparator) {
  EXPECT_EQ(path_file_name("C:\\Temp\\Setup.EXE"), "Setup.EXE");
  EXPECT_EQ(path_file_name("C:\\Apps\\Tool"), "Tool");
  EXPECT_EQ(path_file_name("C:\\Apps\\"), "");
  EXPECT_EQ(path_file_name("C:/mixed\\dir/setup.exe"), "setup.exe");
  EXPECT_EQ(path_file_name("setup.exe"), "setup.exe");
  EXPECT_EQ(path_file_name("\\\\?\\C:\\x\\y.exe"), "y.exe");
}

}  // namespace
}  // namespace desktop
