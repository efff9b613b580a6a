// The window list and process images on the stand-in desktop.
#include <gtest/gtest.h>

#include "desktop/windows.h"
#include "standin_desktop.h"

namespace desktop {
namespace {

using testing::StandInDesktop;
using testing::this_process_id;

class WindowList : public StandInDesktop {};

TEST_F(WindowList, VisibleTitledWindowsInZOrder) {
  show(R"({"windows": [
    {"id": "top", "title": "Setup", "rect": [100, 50, 640, 480]},
    {"id": "untitled", "title": "", "rect": [0, 0, 100, 100]},
    {"id": "hidden", "title": "Hidden", "rect": [0, 0, 100, 100], "visible": false},
    {"id": "mini", "title": "Minimised \u00e9", "rect": [10, 10, 300, 200], "minimized": true}
  ]})",
       "C:\\Temp\\Setup.EXE");
  const std::vector<WindowInfo> windows = enumerate_windows();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].title, "Setup");
  EXPECT_EQ(windows[0].image, "Setup.EXE");
  EXPECT_EQ(windows[0].pid, this_process_id());
  EXPECT_EQ(windows[0].rect, (ScreenRect{100, 50, 640, 480}));
  EXPECT_NE(windows[0].hwnd, 0u);
  EXPECT_EQ(windows[1].title, "Minimised \xC3\xA9");
  EXPECT_EQ(windows[1].image, "Setup.EXE");
}

TEST_F(WindowList, LongTitlesAreCutAt511Units) {
  const std::string title(600, 'T');
  show(R"({"windows": [{"title": ")" + title + R"(", "rect": [0, 0, 100, 100]}]})");
  const std::vector<WindowInfo> windows = enumerate_windows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].title, std::string(511, 'T'));
}

TEST_F(WindowList, ImageNames) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"C:\\Temp\\Setup.EXE", "Setup.EXE"},
      {"C:\\Apps\\Tool", "Tool"},
      {"C:\\Apps\\", ""},
      {"D:/forward/slashes.exe", "slashes.exe"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(platform::desktop_testing::reset_desktop().ok());
    show(R"({"windows": [{"title": "w", "rect": [0, 0, 10, 10]}]})", c.path);
    EXPECT_EQ(process_image_name(this_process_id()), c.name) << c.path;
  }
  EXPECT_EQ(process_image_name(0), "");
}

TEST_F(WindowList, ImagePathThatDoesNotFitGivesNoName) {
  const std::string fits = "C:\\" + std::string(255, 'a');  // 258 units and the terminating null
  show(R"({"windows": [{"title": "w", "rect": [0, 0, 10, 10]}]})", fits);
  EXPECT_EQ(process_image_name(this_process_id()), std::string(255, 'a'));
  ASSERT_TRUE(platform::desktop_testing::reset_desktop().ok());
  const std::string too_long = "C:\\" + std::string(257, 'a');  // 260 units: no room for the null
  show(R"({"windows": [{"title": "w", "rect": [0, 0, 10, 10]}]})", too_long);
  EXPECT_EQ(process_image_name(this_process_id()), "");
}

}  // namespace
}  // namespace desktop
