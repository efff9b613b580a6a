// Scene reactions on the stand-in desktop shown by the test process itself,
// with the desktop clock in the test's hand.
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "desktop_fixture.h"
#include "platform/hresult.h"
#include "platform/input_desktop.h"
#include "platform/paths.h"
#include "platform/process_image.h"
#include "platform/uia.h"

namespace platform::desktop_test {
namespace {

class SceneTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    dt::set_clock_for_testing([this] { return now_; });
  }

  std::vector<WindowHandle> show(const std::string& scene) {
    auto shown = dt::show_scene(self(), "C:\\Apps\\Tool", scene);
    EXPECT_TRUE(shown.ok()) << (shown.ok() ? "" : shown.error().text);
    return shown.ok() ? *shown : std::vector<WindowHandle>{};
  }

  std::string name_of(WindowHandle hwnd, const std::string& id) {
    auto e = dt::element_state(hwnd, id);
    return e.ok() ? *e->find("name")->as_string() : "<gone>";
  }

  UiaElement element(WindowHandle hwnd, const std::string& name) {
    auto a = *uia_create_automation();
    auto root = *uia_element_from_handle(a, hwnd);
    auto found = uia_find_first(root, UiaTreeScope::Descendants,
                                *uia_string_property_condition(a, kUiaNameProperty, name));
    return found.ok() && found->has_value() ? **found : UiaElement();
  }

  static std::uint32_t self() { return static_cast<std::uint32_t>(::getpid()); }

  std::int64_t now_ = 1000;
};

constexpr const char* kTimed = R"({
  "windows": [{"id": "main", "title": "Timed", "rect": [0, 0, 300, 200], "elements": [
    {"id": "label", "type": "text", "name": "Waiting", "rect": [10, 30, 200, 20]},
    {"id": "go", "type": "button", "name": "Go", "rect": [10, 60, 60, 24], "patterns": ["invoke"]}]}],
  "reactions": [
    {"on": {"at_ms": 500}, "do": [{"set_name": "label", "to": "Ready"}]},
    {"on": {"invoke": "go"}, "delay_ms": 300, "do": [{"set_name": "label", "to": "Went"}, {"exit": 4}]},
    {"on": {"observe": 2}, "do": [{"add": {"id": "late", "type": "button", "name": "Late", "rect": [100, 60, 60, 24]}}]}]})";

TEST_F(SceneTest, TimeTriggersDelaysAndExit) {
  WindowHandle main = show(kTimed).at(0);
  now_ = 1499;
  EXPECT_EQ(name_of(main, "label"), "Waiting");
  now_ = 1500;
  EXPECT_EQ(name_of(main, "label"), "Ready");

  ASSERT_TRUE(uia_invoke(element(main, "Go")).ok());
  now_ = 1799;
  EXPECT_EQ(name_of(main, "label"), "Ready");
  EXPECT_EQ(*dt::requested_exit(self()), std::nullopt);
  now_ = 1800;
  EXPECT_EQ(*dt::requested_exit(self()), std::optional<std::int32_t>(4));
  EXPECT_FALSE(is_window(main));
  ASSERT_TRUE(dt::forget_app(self()).ok());
  EXPECT_FALSE(dt::requested_exit(self()).ok());
}

TEST_F(SceneTest, TheNthObservationChangesTheTree) {
  WindowHandle main = show(kTimed).at(0);
  auto a = *uia_create_automation();
  auto root = *uia_element_from_handle(a, main);
  auto req = *uia_create_cache_request(a);
  ASSERT_TRUE(uia_cache_add_property(req, kUiaNameProperty).ok());
  auto count = [&] {
    auto all = uia_find_all_build_cache(root, UiaTreeScope::Subtree, *uia_control_view_condition(a), req);
    return *uia_array_length(*all);
  };
  EXPECT_EQ(count(), 3);  // the window, the label, the button
  EXPECT_EQ(count(), 3);  // the second observation sees the tree before its reaction
  EXPECT_EQ(count(), 4);
  // An element read from the cache without that property in the request.
  auto all = uia_find_all_build_cache(root, UiaTreeScope::Subtree, *uia_control_view_condition(a), req);
  EXPECT_FALSE(uia_cached_control_type(*uia_array_element(*all, 0)).ok());
}

TEST_F(SceneTest, PopupsChildControlsAndMinimisedWindows) {
  auto shown = show(R"({
    "windows": [
      {"id": "menu", "class": "#32768", "title": "", "rect": [50, 50, 120, 80], "style": 2147483648, "owner": "main",
       "elements": [{"id": "open", "type": "menuitem", "name": "Open", "rect": [0, 0, 120, 20], "patterns": ["invoke"]}]},
      {"id": "main", "class": "ToolMain", "title": "Tool", "rect": [0, 0, 400, 300], "foreground": true,
       "controls": [{"class": "Button", "text": "&Save", "rect": [10, 250, 80, 24]},
                    {"class": "SysListView32", "text": "", "rect": [10, 40, 300, 200], "children": [
                      {"class": "Edit", "text": "inline", "rect": [20, 50, 100, 20], "visible": false}]}],
       "elements": [{"id": "status", "type": "text", "name": "Idle", "rect": [10, 280, 100, 16]}]}],
    "reactions": [{"on": {"invoke": "open"}, "do": [{"close_window": "menu"},
                                                   {"set_name": "status", "to": "Opened", "window": "main"}]}]})");
  ASSERT_EQ(shown.size(), 2u);
  WindowHandle menu = shown[0], main = shown[1];
  EXPECT_EQ(enum_top_windows().front(), menu);
  EXPECT_EQ(window_owner(menu), main);
  EXPECT_EQ(window_owner(main), 0u);
  EXPECT_EQ(window_style(menu) & kWsPopup, kWsPopup);
  EXPECT_EQ(window_class_name(menu, 64), "#32768");

  auto children = enum_child_windows(main);
  ASSERT_EQ(children.size(), 3u);
  EXPECT_EQ(window_class_name(children[0], 128), "Button");
  EXPECT_EQ(window_text(children[0], 256), "&Save");
  EXPECT_EQ(window_rect(children[0]), (WinRect{10, 250, 90, 274}));
  EXPECT_EQ(window_root(children[2]), main);
  EXPECT_FALSE(is_window_visible(children[2]));
  EXPECT_EQ(window_from_point({30, 60}), children[1]);  // the hidden edit is passed over

  // Ids of reactions name the scene's first window unless they name another.
  ASSERT_TRUE(uia_invoke(element(menu, "Open")).ok());
  EXPECT_FALSE(is_window(menu));
  EXPECT_EQ(name_of(main, "status"), "Opened");

  // Minimised: listed, parked off screen, its elements off-screen.
  EXPECT_TRUE(show_window(main, ShowCommand::Minimize));
  EXPECT_TRUE(is_iconic(main));
  EXPECT_TRUE(is_window_visible(main));
  EXPECT_EQ(window_rect(main)->left, -32000);
  EXPECT_EQ(foreground_window(), 0u);
  ASSERT_TRUE(dt::forget_app(self()).ok());
  EXPECT_FALSE(is_window(main));
}

// An owner, its dialog and the dialog's own message box, listed bottom
// first: the owner relation alone puts them in order.
TEST_F(SceneTest, OwnedWindowsStayAboveTheirOwnerOnEveryRaise) {
  auto shown = show(R"({
    "windows": [
      {"id": "main", "title": "Main", "rect": [0, 0, 400, 300], "foreground": true},
      {"id": "other", "title": "Other", "rect": [0, 0, 400, 300]},
      {"id": "dialog", "title": "Dialog", "rect": [50, 50, 200, 100], "owner": "main"},
      {"id": "box", "title": "Box", "rect": [60, 60, 100, 50], "owner": "dialog"}]})");
  ASSERT_EQ(shown.size(), 4u);
  const WindowHandle main = shown[0], other = shown[1], dialog = shown[2], box = shown[3];
  auto position = [](WindowHandle hwnd) {
    auto order = enum_top_windows();
    return std::find(order.begin(), order.end(), hwnd) - order.begin();
  };
  auto expect_group_in_order = [&](const char* after) {
    EXPECT_LT(position(box), position(dialog)) << after;
    EXPECT_LT(position(dialog), position(main)) << after;
    EXPECT_EQ(window_from_point({70, 70}), box) << after;
    EXPECT_EQ(window_from_point({55, 55}), dialog) << after;
  };
  expect_group_in_order("shown");

  struct Raise {
    const char* name;
    std::function<void()> raise;
    bool owner_raised = true;
  } raises[] = {
      {"set_foreground_window", [&] { EXPECT_TRUE(set_foreground_window(main)); }},
      {"bring_window_to_top", [&] { EXPECT_TRUE(bring_window_to_top(main)); }},
      {"minimise and restore", [&] {
         show_window(main, ShowCommand::Minimize);
         show_window(main, ShowCommand::Restore);
       }},
      {"take_foreground", [&] { EXPECT_TRUE(dt::take_foreground(main).ok()); }},
      {"the dialog raised", [&] { EXPECT_TRUE(bring_window_to_top(dialog)); }, false},
  };
  for (const Raise& r : raises) {
    // Another window first, so that the raise has the group to move.
    ASSERT_TRUE(bring_window_to_top(other));
    EXPECT_EQ(window_from_point({70, 70}), other) << r.name;
    r.raise();
    expect_group_in_order(r.name);
    if (r.owner_raised) {
      EXPECT_LT(position(main), position(other)) << r.name;
    }
  }
  // A window of another application raised above the group covers all of it.
  auto decoy = dt::raise_decoy_window(R"({"title": "Decoy", "rect": [0, 0, 400, 300]})");
  ASSERT_TRUE(decoy.ok());
  EXPECT_EQ(window_from_point({70, 70}), *decoy);
  ASSERT_TRUE(set_foreground_window(main));
  expect_group_in_order("foreground again");
}

TEST_F(SceneTest, InputDesktopFailuresCarryTheirCodes) {
  EXPECT_TRUE(open_input_desktop(kDesktopInputAccess).ok());
  ASSERT_TRUE(dt::set_desktop_open_failures(kWin32AccessDenied, kWin32FileNotFound).ok());
  auto input = open_input_desktop(kDesktopInputAccess);
  ASSERT_FALSE(input.ok());
  EXPECT_EQ(input.error().text, "Access is denied. (0x80070005)");
  auto named = open_named_desktop("Default", kDesktopInputAccess);
  EXPECT_EQ(named.error().text, "The system cannot find the file specified. (0x80070002)");
  ASSERT_TRUE(dt::set_desktop_open_failures(0, 0).ok());
  auto ok = open_named_desktop("Default", kDesktopInputAccess);
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(set_thread_desktop(*ok).ok());
}

TEST_F(SceneTest, MachinesWithoutTheNewerAutomationInterfaceAndImagePaths) {
  auto a = *uia_create_automation();
  EXPECT_TRUE(uia_set_timeouts(a, 8000, 2000));
  show(R"({"uia2": false, "windows": [{"title": "Old", "rect": [0, 0, 10, 10]}]})");
  EXPECT_FALSE(uia_set_timeouts(a, 8000, 2000));
  EXPECT_EQ(journal("uia_timeouts").size(), 1u);

  // The registered image, else the real one; nothing for pid 0 or a
  // process that does not exist.
  EXPECT_EQ(process_image_path(self(), 260), std::optional<std::string>("C:\\Apps\\Tool"));
  ASSERT_TRUE(dt::forget_app(self()).ok());
  EXPECT_EQ(process_image_path(self(), 4096), std::optional<std::string>(executable_path().string()));
  EXPECT_EQ(process_image_path(0, 260), std::nullopt);
  EXPECT_EQ(process_image_path(0x7FFFFFF0, 260), std::nullopt);
}

TEST_F(SceneTest, ABadSceneShowsNothing) {
  for (const char* bad : {R"({"windows": [{"title": "No rect"}]})",
                          R"({"windows": [{"title": "T", "rect": [0, 0, 10]}]})",
                          R"({"windows": [{"title": "T", "rect": [0, 0, 10, 10], "elements": [{"type": "gizmo"}]}]})",
                          R"({"windows": [{"title": "T", "rect": [0, 0, 10, 10], "page": "nowhere"}]})", "[]"}) {
    EXPECT_FALSE(dt::show_scene(self(), "x", bad).ok()) << bad;
  }
  EXPECT_TRUE(enum_top_windows().empty());
}

}  // namespace
}  // namespace platform::desktop_test
