// The stand-in desktop through a real sim_app process: windows, the UI
// Automation tree, pattern calls and the scene's reactions, the process's
// end.
#include <algorithm>

#include "desktop_fixture.h"
#include "eventually.h"
#include "platform/hresult.h"
#include "platform/process_image.h"
#include "platform/uia.h"

namespace platform::desktop_test {
namespace {

struct Found {
  std::string name;
  std::int32_t type = 0;
  WinRect rect;
  UiaElement element;
};

class UiaTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    auto a = uia_create_automation();
    ASSERT_TRUE(a.ok());
    automation_ = *a;
  }

  // The on-screen control view of a window, as an observation walks it.
  std::vector<Found> walk(WindowHandle hwnd) {
    std::vector<Found> out;
    auto root = uia_element_from_handle(automation_, hwnd);
    EXPECT_TRUE(root.ok());
    if (!root.ok()) return out;
    auto request = uia_create_cache_request(automation_);
    for (auto p : {kUiaNameProperty, kUiaControlTypeProperty, kUiaBoundingRectangleProperty, kUiaIsPasswordProperty}) {
      EXPECT_TRUE(uia_cache_add_property(*request, p).ok());
    }
    auto view = uia_control_view_condition(automation_);
    auto onscreen = uia_bool_property_condition(automation_, kUiaIsOffscreenProperty, false);
    auto both = uia_and_condition(automation_, *view, *onscreen);
    auto all = uia_find_all_build_cache(*root, UiaTreeScope::Subtree, *both, *request);
    EXPECT_TRUE(all.ok());
    if (!all.ok()) return out;
    for (std::int32_t i = 0; i < *uia_array_length(*all); ++i) {
      auto e = uia_array_element(*all, i);
      out.push_back({*uia_cached_name(*e), *uia_cached_control_type(*e), *uia_cached_bounding_rectangle(*e), *e});
    }
    return out;
  }

  UiaElement named(WindowHandle hwnd, const std::string& name) {
    for (auto& f : walk(hwnd)) {
      if (f.name == name) return f.element;
    }
    ADD_FAILURE() << "no element " << name;
    return {};
  }

  std::vector<std::string> names(WindowHandle hwnd) {
    std::vector<std::string> out;
    for (auto& f : walk(hwnd)) out.push_back(f.name);
    return out;
  }

  UiaAutomation automation_;
};

TEST_F(UiaTest, WizardRunsToItsEndThroughPatternCalls) {
  pid_t pid = start_scene("wizard.json", "Acme Tools Setup");
  WindowHandle wizard = dt::find_window_by_title("Acme Tools Setup");

  // The window as the window family sees it.
  auto windows = enum_top_windows();
  EXPECT_NE(std::find(windows.begin(), windows.end(), wizard), windows.end());
  EXPECT_EQ(window_process_id(wizard), static_cast<std::uint32_t>(pid));
  EXPECT_EQ(window_text(wizard, 512), "Acme Tools Setup");
  EXPECT_EQ(window_text(wizard, 5), "Acme");  // 4 units and the terminating null
  EXPECT_EQ(window_class_name(wizard, 64), "#32770");
  EXPECT_EQ(window_rect(wizard), (WinRect{400, 200, 1040, 680}));
  EXPECT_EQ(foreground_window(), wizard);
  EXPECT_EQ(process_image_path(static_cast<std::uint32_t>(pid), 260),
            std::optional<std::string>("C:\\Users\\Public\\Downloads\\AcmeSetup.exe"));
  EXPECT_EQ(process_image_path(static_cast<std::uint32_t>(pid), 20), std::nullopt);

  // Welcome page: the window itself, then its page, then its own elements.
  auto first = walk(wizard);
  ASSERT_GE(first.size(), 5u);
  EXPECT_EQ(first[0].name, "Acme Tools Setup");
  EXPECT_EQ(first[0].type, kUiaWindowControlType);
  EXPECT_EQ(first[1].name, "Welcome to the Acme Tools Setup Wizard");
  auto next_it = std::find_if(first.begin(), first.end(), [](const Found& f) { return f.name == "Next"; });
  ASSERT_NE(next_it, first.end());
  EXPECT_EQ(next_it->type, kUiaButtonControlType);
  EXPECT_EQ(next_it->rect, (WinRect{800, 630, 890, 658}));
  UiaElement next = next_it->element;

  ASSERT_TRUE(uia_has_pattern(next, UiaPattern::Invoke));
  EXPECT_FALSE(uia_has_pattern(next, UiaPattern::Toggle));
  ASSERT_TRUE(uia_invoke(next).ok());

  // Licence page: Next stays disabled until the terms are accepted.
  auto licence = names(wizard);
  EXPECT_NE(std::find(licence.begin(), licence.end(), "License Agreement"), licence.end());
  EXPECT_EQ(*uia_current_is_enabled(next), false);
  auto refused = uia_invoke(next);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text, "0x80040200");
  UiaElement accept = named(wizard, "I accept the terms");
  ASSERT_TRUE(uia_toggle(accept).ok());
  EXPECT_EQ(*uia_toggle_state(accept), UiaToggleState::On);
  EXPECT_EQ(*uia_current_is_enabled(next), true);
  ASSERT_TRUE(uia_invoke(next).ok());

  // Location page: the value is set and read back.
  UiaElement folder = named(wizard, "Folder");
  EXPECT_EQ(*uia_value(folder), "C:\\Program Files\\Acme");
  ASSERT_TRUE(uia_set_value(folder, "D:\\Tools").ok());
  EXPECT_EQ(*uia_value(folder), "D:\\Tools");
  // The accepted box is gone with its page: its handle no longer answers.
  auto gone = uia_current_name(accept);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().text, "0x80040201");
  ASSERT_TRUE(uia_invoke(next).ok());

  // Progress, then after its delay the last page, whose Finish ends the
  // process with the scene's code.
  auto progress = names(wizard);
  EXPECT_NE(std::find(progress.begin(), progress.end(), "Installing"), progress.end());
  UiaElement finish;
  ASSERT_TRUE(kx_test::eventually([&] {
    for (auto& f : walk(wizard)) {
      if (f.name == "Finish") finish = f.element;
    }
    return finish.valid();
  }));
  ASSERT_TRUE(uia_invoke(finish).ok());
  EXPECT_EQ(wait_exit(pid), std::optional<int>(0));
  EXPECT_FALSE(is_window(wizard));

  // The journal holds the calls in order.
  std::vector<std::string> calls;
  auto lines = dt::read_journal();
  ASSERT_TRUE(lines.ok());
  for (auto& line : *lines) {
    std::string event = *line.find("event")->as_string();
    if (event.rfind("uia_", 0) == 0) calls.push_back(event);
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"uia_invoke", "uia_toggle", "uia_invoke", "uia_set_value", "uia_invoke",
                                             "uia_invoke"}));
}

TEST_F(UiaTest, CancelEndsWithItsCodeAndAKilledAppLosesItsWindows) {
  pid_t pid = start_scene("wizard.json", "Acme Tools Setup");
  WindowHandle wizard = dt::find_window_by_title("Acme Tools Setup");
  ASSERT_TRUE(uia_invoke(named(wizard, "Cancel")).ok());
  EXPECT_EQ(wait_exit(pid), std::optional<int>(2));

  pid = start_scene("wizard.json", "Acme Tools Setup");
  wizard = dt::find_window_by_title("Acme Tools Setup");
  UiaElement next = named(wizard, "Next");
  ASSERT_TRUE(dt::end_app(static_cast<std::uint32_t>(pid)).ok());
  EXPECT_FALSE(is_window(wizard));
  EXPECT_EQ(wait_exit(pid), std::optional<int>(128 + SIGKILL));
  auto windows = enum_top_windows();
  EXPECT_EQ(std::find(windows.begin(), windows.end(), wizard), windows.end());
  EXPECT_EQ(uia_current_name(next).error().text, "0x80040201");
  EXPECT_EQ(foreground_window(), 0u);
  auto ended = journal("app_ended");
  ASSERT_FALSE(ended.empty());
  EXPECT_EQ(ended.back().find("app")->as_u64(), std::optional<std::uint64_t>(pid));
}

TEST_F(UiaTest, FindFirstAndTheDesktopRoot) {
  start_scene("wizard.json", "Acme Tools Setup");
  auto root = uia_root_element(automation_);
  ASSERT_TRUE(root.ok());
  auto cond = uia_string_property_condition(automation_, kUiaNameProperty, "Cancel");
  auto found = uia_find_first(*root, UiaTreeScope::Descendants, *cond);
  ASSERT_TRUE(found.ok());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ(*uia_current_name(**found), "Cancel");
  EXPECT_EQ(*uia_current_native_window_handle(**found), 0u);

  auto none = uia_find_first(*root, UiaTreeScope::Descendants,
                             *uia_string_property_condition(automation_, kUiaNameProperty, "Nothing"));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  // The window's element knows its handle; an unknown handle has no element.
  WindowHandle wizard = dt::find_window_by_title("Acme Tools Setup");
  auto w = uia_element_from_handle(automation_, wizard);
  EXPECT_EQ(*uia_current_native_window_handle(*w), wizard);
  EXPECT_EQ(uia_element_from_handle(automation_, 0x7777).error().text, "The parameter is incorrect. (0x80070057)");
  // Timeouts reach a machine that has the newer interface.
  EXPECT_TRUE(uia_set_timeouts(automation_, 8000, 2000));
  EXPECT_EQ(journal("uia_timeouts").size(), 1u);
}

TEST_F(UiaTest, FocusFollowsSetFocusAndTheForeground) {
  start_scene("wizard.json", "Acme Tools Setup");
  WindowHandle wizard = dt::find_window_by_title("Acme Tools Setup");
  UiaElement cancel = named(wizard, "Cancel");
  EXPECT_FALSE(*uia_current_has_keyboard_focus(cancel));
  ASSERT_TRUE(uia_set_focus(cancel).ok());
  EXPECT_TRUE(*uia_current_has_keyboard_focus(cancel));
  auto decoy = dt::raise_decoy_window(R"({"title": "Decoy", "rect": [0, 0, 300, 200]})");
  ASSERT_TRUE(decoy.ok());
  ASSERT_TRUE(dt::take_foreground(*decoy).ok());
  EXPECT_FALSE(*uia_current_has_keyboard_focus(cancel));
  EXPECT_EQ(foreground_window(), *decoy);
  EXPECT_EQ(enum_top_windows().front(), *decoy);
}

TEST_F(UiaTest, AnInstallerCopyCarriesItsSceneAndMachine) {
  // Staged elsewhere, started with no arguments and no environment, as the
  // broker starts an installer.
  std::filesystem::path staging = machine_ / "staging";
  std::filesystem::create_directories(staging);
  std::filesystem::path installer = staging / "Setup.exe";
  kx_test::sim::write_installer(
      installer,
      R"({"windows": [{"title": "Carried", "rect": [10, 10, 200, 100],
          "elements": [{"id": "ok", "type": "button", "name": "OK", "rect": [10, 40, 60, 24], "patterns": ["invoke"]}]}],
          "reactions": [{"on": {"invoke": "ok"}, "do": [{"exit": 7}]}]})",
      machine_);
  pid_t pid = spawn(installer.string(), {});
  WindowHandle carried = wait_for_window("Carried");
  ASSERT_NE(carried, 0u);
  // Without an image in the scene the process reports its own file.
  EXPECT_EQ(process_image_path(static_cast<std::uint32_t>(pid), 260), std::optional<std::string>(installer.string()));
  ASSERT_TRUE(uia_invoke(named(carried, "OK")).ok());
  EXPECT_EQ(wait_exit(pid), std::optional<int>(7));
  EXPECT_FALSE(std::filesystem::exists(staging / "machine"));
}

TEST(HresultText, SystemTextOrTheBareCode) {
  EXPECT_EQ(win32_error(kWin32AccessDenied).text, "Access is denied. (0x80070005)");
  EXPECT_EQ(hresult_text(0x80040201), "0x80040201");
  EXPECT_EQ(hresult_from_win32(0), 0u);
  EXPECT_EQ(hresult_from_win32(0x80004005), 0x80004005u);
  EXPECT_EQ(hresult_from_win32(1400), 0x80070578u);
}

}  // namespace
}  // namespace platform::desktop_test
