// The three element sources on the stand-in desktop.
#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/desktop_context.h"
#include "desktop/element_tree.h"
#include "platform/uia.h"
#include "scoped_env.h"
#include "standin_desktop.h"

namespace desktop {
namespace {

using testing::StandInDesktop;

class ElementTree : public StandInDesktop {
 protected:
  ElementTreeWalk walk_window(platform::WindowHandle hwnd) {
    auto context = open_desktop_context(hwnd);
    EXPECT_TRUE(context.ok()) << (context.ok() ? "" : context.error().text);
    if (!context.ok()) return {};
    auto walk = walk_element_tree(context->automation, context->root);
    EXPECT_TRUE(walk.ok()) << (walk.ok() ? "" : walk.error().text);
    return walk.ok() ? std::move(*walk) : ElementTreeWalk{};
  }
};

std::vector<std::string> summary(const std::vector<UiElement>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) {
    out.push_back(e.role + "|" + e.name + "|" + (e.actionable ? "a" : "-") + "|" + e.source +
                  (e.uia_element ? "|ref" : "|noref"));
  }
  return out;
}

constexpr const char* kTreeScene = R"({"windows": [{"id": "w", "title": "Tree", "rect": [100, 100, 600, 400],
  "elements": [
    {"type": "button", "rect": [10, 10, 80, 24]},
    {"type": "text", "rect": [10, 40, 80, 24]},
    {"type": "text", "name": "   ", "rect": [10, 70, 80, 24]},
    {"type": "text", "name": "\u200b", "rect": [10, 100, 80, 24]},
    {"type": "edit", "name": "Secret", "password": true, "rect": [10, 130, 80, 24]},
    {"type": "text", "name": "pw label", "password": true, "rect": [10, 160, 80, 24]},
    {"type": "tab", "name": "Tabs", "rect": [100, 10, 300, 30], "children": [
      {"type": "tabitem", "name": "General", "rect": [100, 10, 60, 30]}]},
    {"type": 50012, "name": "Progress", "rect": [10, 190, 200, 10]},
    {"type": 50999, "name": "Unknown", "rect": [10, 210, 200, 10]},
    {"type": "button", "name": "Flat", "rect": [10, 230, 80, 0]},
    {"type": "button", "name": "Away", "offscreen": true, "rect": [10, 250, 80, 24]},
    {"type": "text", "name": "  \u200e Padded \u200f ", "rect": [10, 280, 80, 24]}
  ]}]})";

TEST_F(ElementTree, RolesSkipsAndCleaning) {
  const auto hwnds = show(kTreeScene);
  ASSERT_EQ(hwnds.size(), 1u);
  ElementTreeWalk walk = walk_window(hwnds[0]);
  EXPECT_EQ(walk.root_rect, (ScreenRect{100, 100, 600, 400}));
  std::vector<std::string> got = summary(walk.elements);
  // The window itself comes first (the search includes the root) with its title.
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), "window|Tree|-|uia|ref");
  got.erase(got.begin());
  EXPECT_EQ(got, (std::vector<std::string>{
                     "button||a|uia|ref",
                     "text||-|uia|ref",  // a zero-width space is not white space: kept, then cleaned away
                     "password|Secret|a|uia|ref",
                     "password|pw label|a|uia|ref",
                     "tab|Tabs|a|uia|ref",
                     "tab|General|a|uia|ref",
                     "el|Progress|-|uia|ref",
                     "el|Unknown|-|uia|ref",
                     "text|Padded|-|uia|ref",
                 }));
  const auto general = std::find_if(walk.elements.begin(), walk.elements.end(),
                                    [](const UiElement& e) { return e.name == "General"; });
  ASSERT_NE(general, walk.elements.end());
  EXPECT_EQ(general->rect, (ScreenRect{200, 110, 60, 30}));
}

TEST_F(ElementTree, OffScreenElementsOnlyWithTheSetting) {
  const auto hwnds = show(kTreeScene);
  {
    kx_test::ScopedEnv keep("CU_NO_ONSCREEN_FILTER", "");
    ElementTreeWalk walk = walk_window(hwnds[0]);
    EXPECT_TRUE(std::any_of(walk.elements.begin(), walk.elements.end(),
                            [](const UiElement& e) { return e.name == "Away"; }));
  }
  kx_test::ScopedEnv drop("CU_NO_ONSCREEN_FILTER", std::nullopt);
  ElementTreeWalk walk = walk_window(hwnds[0]);
  EXPECT_FALSE(std::any_of(walk.elements.begin(), walk.elements.end(),
                           [](const UiElement& e) { return e.name == "Away"; }));
}

TEST_F(ElementTree, WalkOfAClosedWindowFails) {
  const auto hwnds = show(kTreeScene);
  auto context = open_desktop_context(hwnds[0]);
  ASSERT_TRUE(context.ok());
  ASSERT_TRUE(platform::desktop_testing::reset_desktop().ok());  // the window is gone
  auto walk = walk_element_tree(context->automation, context->root);
  ASSERT_FALSE(walk.ok());
  EXPECT_EQ(walk.error().text, "0x80040201");
}

TEST_F(ElementTree, ChildControlsByClass) {
  const auto hwnds = show(R"({"windows": [{"id": "w", "title": "Dlg", "rect": [100, 100, 600, 400],
    "controls": [
      {"class": "Static", "text": " Install to: ", "rect": [10, 10, 100, 20]},
      {"class": "RichEdit20W", "text": "", "rect": [10, 40, 200, 20]},
      {"class": "ComboBoxEx32", "text": "", "rect": [10, 70, 200, 20]},
      {"class": "SysHeader32", "text": "", "rect": [10, 100, 200, 20]},
      {"class": "Button", "text": "Hidden", "rect": [10, 130, 80, 20], "visible": false},
      {"class": "Button", "text": "Flat", "rect": [10, 160, 80, 0]},
      {"class": "#32770", "text": "", "rect": [300, 10, 200, 200], "children": [
        {"class": "Button", "text": "Nested", "rect": [10, 10, 80, 20]}]}
    ]}]})");
  std::vector<UiElement> controls;
  for (platform::WindowHandle child : platform::enum_child_windows(hwnds[0])) collect_child_controls(child, controls);
  EXPECT_EQ(summary(controls), (std::vector<std::string>{
                                   "text|Install to:|-|win32|noref",
                                   "edit||a|win32|noref",
                                   "combobox||a|win32|noref",
                                   "button|Nested|a|win32|noref",
                               }));
  EXPECT_EQ(controls[0].rect, (ScreenRect{110, 110, 100, 20}));
  EXPECT_EQ(controls[3].rect, (ScreenRect{110, 110, 80, 20}));  // relative to the window, as all controls
}

TEST_F(ElementTree, PopupWindowsOfTheTarget) {
  const auto mine = show(R"({"windows": [
    {"id": "main", "title": "Main", "rect": [100, 100, 600, 400]},
    {"id": "owned", "title": "Owned dialog", "rect": [200, 200, 200, 100], "owner": "main"},
    {"id": "popup", "title": "", "rect": [150, 150, 100, 100], "style": 2147483648},
    {"id": "tiny", "title": "", "rect": [150, 150, 1, 100], "style": 2147483648},
    {"id": "hidden", "title": "", "rect": [150, 150, 100, 100], "style": 2147483648, "visible": false},
    {"id": "plain", "title": "Other top window", "rect": [150, 150, 100, 100]}
  ]})");
  ASSERT_EQ(mine.size(), 6u);
  // Another application: its system menu counts, its unowned popup does not.
  auto child = platform::desktop_testing::show_scene(1, "C:\\Other\\other.exe", R"({"windows": [
    {"id": "menu", "class": "#32768", "title": "", "rect": [300, 300, 100, 80]},
    {"id": "foreign", "title": "", "rect": [300, 300, 100, 80], "style": 2147483648}
  ]})");
  ASSERT_TRUE(child.ok()) << child.error().text;
  std::vector<platform::WindowHandle> popups;
  for (platform::WindowHandle top : platform::enum_top_windows()) {
    collect_popup_windows(top, mine[0], testing::this_process_id(), popups);
  }
  std::sort(popups.begin(), popups.end());
  std::vector<platform::WindowHandle> expected = {mine[1], mine[2], (*child)[0]};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(popups, expected);
}

}  // namespace
}  // namespace desktop
