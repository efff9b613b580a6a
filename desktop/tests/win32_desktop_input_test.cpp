// The input desktop, the foreground and synthetic input on real Win32
// windows: the input thread's routines must reach the control under the
// point or the focused control, and the dialog's own record says what it
// received.
#include <gtest/gtest.h>

#include "desktop/act.h"
#include "desktop/clipboard_typing.h"
#include "desktop/input_desktop.h"
#include "desktop/input_thread.h"
#include "desktop/key_chord.h"
#include "desktop/pointer_input.h"
#include "platform/synthetic_input.h"
#include "platform/window.h"
#include "win32_test_dialog.h"
#include "win32_window_handle.h"

namespace {

using kx_test::win32::TestDialog;

using kx_test::win32::handle;

desktop::ScreenPoint centre_of(HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  return desktop::rect_centre(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

desktop::ScreenRect rect_of(HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  return desktop::rect_from_edges(r.left, r.top, r.right, r.bottom);
}

std::wstring title(const wchar_t* what) { return std::wstring(what) + L" " + std::to_wstring(GetCurrentProcessId()); }

// A dialog in the foreground, as the acts find their target.
class Win32DesktopInput : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desktop::attach_input_desktop().ok());
    desktop::force_foreground(handle(dialog.hwnd));
    ASSERT_EQ(platform::foreground_window(), handle(dialog.hwnd));
  }
  // Clicks into the edit box and waits until it has the keyboard focus.
  void focus_edit() {
    desktop::run_on_input_thread([p = centre_of(dialog.edit)] { desktop::input_routines::left_click_at(p); });
    ASSERT_TRUE(dialog.wait_for_line("focus edit"));
  }
  TestDialog dialog{title(L"Kx input"), RECT{100, 100, 500, 420}};
};

TEST(Win32DesktopAttach, AttachesTheThreadOnceAndJoinsTheApartment) {
  ASSERT_TRUE(desktop::attach_input_desktop().ok());
  EXPECT_TRUE(desktop::attach_input_desktop().ok()) << "an attached thread answers at once";
  EXPECT_NE(GetThreadDesktop(GetCurrentThreadId()), nullptr);
  std::thread other([] { EXPECT_TRUE(desktop::attach_input_desktop().ok()); });
  other.join();
  EXPECT_TRUE(desktop::ensure_process_mta().ok());
  EXPECT_TRUE(desktop::ensure_process_mta().ok()) << "every call answers the first outcome";
}

TEST_F(Win32DesktopInput, ForceForegroundTakesTheForegroundBackFromAnotherWindow) {
  TestDialog other(title(L"Kx other"), RECT{140, 140, 540, 460});
  desktop::force_foreground(handle(other.hwnd));
  EXPECT_EQ(platform::foreground_window(), handle(other.hwnd));

  // A child control stands for its root window.
  desktop::force_foreground(handle(dialog.press));
  EXPECT_EQ(platform::foreground_window(), handle(dialog.hwnd));
  EXPECT_EQ(desktop::root_window_of(handle(dialog.press)), handle(dialog.hwnd));

  // The input thread's way: a minimised window is restored first.
  ShowWindow(other.hwnd, SW_MINIMIZE);
  desktop::focus_on_input_thread(handle(other.hwnd));
  EXPECT_EQ(platform::foreground_window(), handle(other.hwnd));
  EXPECT_FALSE(platform::is_iconic(handle(other.hwnd)));
}

TEST_F(Win32DesktopInput, ClicksReachTheControlUnderThePoint) {
  desktop::run_on_input_thread([p = centre_of(dialog.press)] { desktop::input_routines::left_click_at(p); });
  ASSERT_TRUE(dialog.wait_for_line("clicked press"));

  desktop::click_element_centre(rect_of(dialog.check));
  ASSERT_TRUE(dialog.wait_for_line("check 1"));
  desktop::click_element_centre(rect_of(dialog.check));
  ASSERT_TRUE(dialog.wait_for_line("check 0"));

  // The second item of the list: 16-pixel rows from its top.
  RECT list{};
  GetWindowRect(dialog.list, &list);
  SendMessageW(dialog.list, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  const int row = static_cast<int>(SendMessageW(dialog.list, LB_GETITEMHEIGHT, 0, 0));
  const desktop::ScreenPoint second{list.left + 30, list.top + 2 + row + row / 2};
  desktop::run_on_input_thread([second] { desktop::input_routines::double_click_at(second); });
  ASSERT_TRUE(dialog.wait_for_line("dblclk 1"));

  const RECT canvas = dialog.canvas();
  const desktop::ScreenPoint spot{canvas.left + 30, canvas.top + 20};
  desktop::run_on_input_thread([spot] { desktop::input_routines::right_click_at(spot); });
  desktop::run_on_input_thread([spot] { desktop::input_routines::middle_click_at(spot); });
  desktop::run_on_input_thread([spot] { desktop::input_routines::wheel_at(spot, -2); });
  const std::string at = std::to_string(spot.x) + "," + std::to_string(spot.y);
  ASSERT_TRUE(dialog.wait_for_line("wheel -240"));
  EXPECT_TRUE(dialog.wait_for_line("rdown " + at));
  EXPECT_TRUE(dialog.wait_for_line("mdown " + at));
}

TEST_F(Win32DesktopInput, VerifiedAndPhysicalClicksPressTheButton) {
  const desktop::ScreenPoint p = centre_of(dialog.press);
  common::Status verified = desktop::run_on_input_thread([p] { return desktop::input_routines::click_at_verified(p); });
  ASSERT_TRUE(verified.ok()) << verified.error().text;
  ASSERT_TRUE(dialog.wait_for_line("clicked press"));
  POINT cursor{};
  GetCursorPos(&cursor);
  EXPECT_EQ(cursor.x, p.x);
  EXPECT_EQ(cursor.y, p.y);

  dialog.clear_lines();
  auto job = desktop::physical_click_job(centre_of(dialog.ok));
  desktop::expect_input_job_sent(desktop::queue_input_job(std::move(job.job)));
  common::Status physical = job.wait();
  ASSERT_TRUE(physical.ok()) << physical.error().text;
  ASSERT_TRUE(dialog.wait_for_line("clicked ok"));
}

TEST_F(Win32DesktopInput, VerifiedClickOutsideTheScreenIsRefusedWithTheCursorsPlace) {
  const desktop::ScreenPoint outside{100000, 100000};
  common::Status verified = desktop::run_on_input_thread([outside] { return desktop::input_routines::click_at_verified(outside); });
  ASSERT_FALSE(verified.ok());
  POINT cursor{};
  GetCursorPos(&cursor);
  EXPECT_EQ(verified.error().text, "cursor verification failed: requested 100000,100000, Windows reports " +
                                            std::to_string(cursor.x) + "," + std::to_string(cursor.y));
}

TEST_F(Win32DesktopInput, DragMovesFromTheCentreByTheOffset) {
  const RECT canvas = dialog.canvas();
  const desktop::ScreenRect start = desktop::rect_from_edges(canvas.left + 10, canvas.top + 10, canvas.left + 50,
                                                             canvas.top + 30);
  const desktop::ScreenPoint from = desktop::rect_centre(start.x, start.y, start.w, start.h);
  desktop::click_at(start, 120, 25);
  const std::string up = "up " + std::to_string(from.x + 120) + "," + std::to_string(from.y + 25);
  ASSERT_TRUE(dialog.wait_for_line(up));
  const auto lines = dialog.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "down " + std::to_string(from.x) + "," + std::to_string(from.y));
}

TEST_F(Win32DesktopInput, UnicodeTypingAndChordsReachTheFocusedEditBox) {
  ASSERT_NO_FATAL_FAILURE(focus_edit());
  // Beyond ASCII and beyond the Basic Multilingual Plane (two surrogate units).
  const std::string text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93 \xF0\x9D\x84\x9E";
  desktop::type_as_key_events(text);
  ASSERT_TRUE(dialog.wait_for_line("edit " + text)) << dialog.edit_text();

  desktop::send_key_chord("shift+a");
  ASSERT_TRUE(dialog.wait_for_line("edit " + text + "A")) << dialog.edit_text();
  dialog.clear_lines();
  // Names are trimmed and folded to lower case.
  desktop::send_key_chord("  BackSpace ");
  ASSERT_TRUE(dialog.wait_for_line("edit " + text)) << dialog.edit_text();

  desktop::send_key_chord("home");
  desktop::send_key_chord("Shift + End");
  desktop::send_key_chord("delete");
  ASSERT_TRUE(dialog.wait_for_line("edit ")) << dialog.edit_text();
  EXPECT_EQ(dialog.edit_text(), "");

  // Enter in the edit box presses the default button.
  desktop::send_key_chord("enter");
  ASSERT_TRUE(dialog.wait_for_line("clicked ok"));
}

TEST_F(Win32DesktopInput, AsyncKeyStateFollowsKeysHeldBySyntheticInput) {
  ASSERT_NO_FATAL_FAILURE(focus_edit());
  const std::vector<platform::InputEvent> down{platform::KeyEvent{platform::kVkShift, 0, 0}};
  const std::vector<platform::InputEvent> up{platform::KeyEvent{platform::kVkShift, 0, platform::kKeyEventKeyUp}};
  ASSERT_EQ(platform::send_input(down).inserted, 1u);
  EXPECT_TRUE(platform::is_key_down(platform::kVkShift));
  ASSERT_EQ(platform::send_input(up).inserted, 1u);
  EXPECT_FALSE(platform::is_key_down(platform::kVkShift));
}

}  // namespace
