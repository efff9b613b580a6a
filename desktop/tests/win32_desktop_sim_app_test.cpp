// The desktop routines against another process: the simulated installer
// (sim_app) showing tests/support/scenes/dialog.json as a real dialog. What
// reaches its controls is read from its event log.
#include <gtest/gtest.h>

#include <algorithm>

#include "capture/window_capture.h"
#include "desktop/act.h"
#include "desktop/act_session.h"
#include "desktop/clipboard_typing.h"
#include "desktop/desktop_context.h"
#include "desktop/input_desktop.h"
#include "desktop/input_thread.h"
#include "desktop/key_chord.h"
#include "desktop/pointer_input.h"
#include "desktop/windows.h"
#include "eventually.h"
#include "platform/clipboard.h"
#include "platform/hresult.h"
#include "platform/pixel_capture.h"
#include "platform/process_image.h"
#include "platform/window.h"
#include "win32_sim_app.h"
#include "win32_window_handle.h"

namespace {

using kx_test::win32::SimApp;
using Fields = std::vector<std::pair<std::string, std::string>>;

using kx_test::win32::handle;

desktop::ScreenPoint centre(const RECT& r) {
  return desktop::rect_centre(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

using kx_test::eventually;

const std::string kText = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93";

class Win32DesktopSimApp : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(app.hwnd, nullptr) << "sim_app did not show its dialog";
    ASSERT_TRUE(desktop::attach_input_desktop().ok());
    desktop::force_foreground(handle(app.hwnd));
    ASSERT_EQ(platform::foreground_window(), handle(app.hwnd));
  }
  SimApp::Control control(const std::string& id) {
    auto c = app.control(id);
    EXPECT_TRUE(c.has_value()) << id;
    return c.value_or(SimApp::Control{});
  }
  void click(const std::string& id) {
    desktop::run_on_input_thread([p = centre(control(id).rect)] { desktop::input_routines::left_click_at(p); });
  }
  // Clicks into the edit box; its focus shows as the caret's key events
  // arriving there, so a key it ignores (Right, at the end) is sent and awaited.
  void focus_name() {
    click("name");
    desktop::send_key_chord("right");
    ASSERT_TRUE(app.wait_for({{"event", "key"}, {"control", "name"}}));
  }
  SimApp app{"dialog.json"};
};

TEST_F(Win32DesktopSimApp, ItsWindowsAndControlsAreListedWithTheirIdentity) {
  const auto list = desktop::enumerate_windows();
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& w) { return w.hwnd == handle(app.hwnd); });
  ASSERT_NE(it, list.end());
  EXPECT_EQ(it->title, "Kx Dialog");
  EXPECT_EQ(it->pid, app.pid);
  EXPECT_EQ(it->image, "sim_app.exe");
  EXPECT_EQ(platform::window_process_id(handle(app.hwnd)), app.pid);
  const auto path = platform::process_image_path(app.pid, 260);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(desktop::path_file_name(*path), "sim_app.exe");

  const auto children = platform::enum_child_windows(handle(app.hwnd));
  for (const char* id : {"press", "name", "agree", "choices", "ok"}) {
    SCOPED_TRACE(id);
    const SimApp::Control c = control(id);
    EXPECT_NE(std::find(children.begin(), children.end(), handle(c.hwnd)), children.end());
    EXPECT_EQ(platform::window_root(handle(c.hwnd)), handle(app.hwnd));
    const auto r = platform::window_rect(handle(c.hwnd));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (platform::WinRect{c.rect.left, c.rect.top, c.rect.right, c.rect.bottom}));
  }
  EXPECT_EQ(platform::window_text(handle(control("press").hwnd), 64), "Press");
  EXPECT_EQ(platform::window_class_name(handle(app.hwnd), 64), "#32770");
  EXPECT_EQ(platform::window_from_point({centre(control("ok").rect).x, centre(control("ok").rect).y}),
            handle(control("ok").hwnd));
}

TEST_F(Win32DesktopSimApp, PointerInputReachesTheControlUnderThePoint) {
  click("press");
  ASSERT_TRUE(app.wait_for({{"event", "click"}, {"control", "press"}}));
  desktop::click_element_centre(desktop::rect_from_edges(control("agree").rect.left, control("agree").rect.top,
                                                         control("agree").rect.right, control("agree").rect.bottom));
  ASSERT_TRUE(app.wait_for({{"event", "toggle"}, {"control", "agree"}, {"state", "on"}}));

  // The second row of the list.
  const RECT list = control("choices").rect;
  const int row = static_cast<int>(SendMessageW(control("choices").hwnd, LB_GETITEMHEIGHT, 0, 0));
  const desktop::ScreenPoint second{list.left + 30, list.top + 2 + row + row / 2};
  desktop::run_on_input_thread([second] { desktop::input_routines::left_click_at(second); });
  ASSERT_TRUE(app.wait_for({{"event", "select"}, {"control", "choices"}, {"item", "second"}}));

  const desktop::ScreenPoint ok = centre(control("ok").rect);
  common::Status verified = desktop::run_on_input_thread([ok] { return desktop::input_routines::click_at_verified(ok); });
  ASSERT_TRUE(verified.ok()) << verified.error().text;
  ASSERT_TRUE(app.wait_for({{"event", "click"}, {"control", "ok"}}));
}

TEST_F(Win32DesktopSimApp, KeysAndChordsReachTheFocusedEditAndEnterPressesTheDefault) {
  ASSERT_NO_FATAL_FAILURE(focus_name());
  desktop::type_as_key_events(kText);
  ASSERT_TRUE(app.wait_for({{"event", "text"}, {"control", "name"}, {"value", kText}}));
  desktop::send_key_chord("shift+a");
  ASSERT_TRUE(app.wait_for({{"event", "text"}, {"control", "name"}, {"value", kText + "A"}}));
  desktop::send_key_chord("enter");
  ASSERT_TRUE(app.wait_for({{"event", "click"}, {"control", "ok"}}));
}

TEST_F(Win32DesktopSimApp, PasteReachesTheEditAndTheClipboardIsRestored) {
  ASSERT_TRUE(desktop::set_clipboard_text("earlier"));
  ASSERT_NO_FATAL_FAILURE(focus_name());
  desktop::type_via_clipboard(kText);
  ASSERT_TRUE(app.wait_for({{"event", "paste"}, {"control", "name"}, {"text", kText}, {"value", kText}}));
  desktop::wait_for_clipboard_restore();
  EXPECT_EQ(desktop::read_clipboard_text(), "earlier");
}

TEST_F(Win32DesktopSimApp, AClipboardTheApplicationHoldsFallsBackToUnicodeKeys) {
  ASSERT_TRUE(desktop::set_clipboard_text("kept"));
  const std::uint32_t sequence = platform::clipboard_sequence_number();
  click("hold");
  ASSERT_TRUE(app.wait_for({{"event", "click"}, {"control", "hold"}}));
  ASSERT_TRUE(eventually([] {
    if (!platform::open_clipboard()) return true;
    platform::close_clipboard();
    return false;
  })) << "the application did not keep the clipboard open";
  EXPECT_FALSE(desktop::open_clipboard()) << "twenty attempts, all refused";
  EXPECT_FALSE(desktop::set_clipboard_text("not written"));

  ASSERT_NO_FATAL_FAILURE(focus_name());
  desktop::type_via_clipboard("abc");
  ASSERT_TRUE(app.wait_for({{"event", "text"}, {"control", "name"}, {"value", "abc"}}));
  desktop::wait_for_clipboard_restore();
  EXPECT_FALSE(app.wait_for({{"event", "paste"}}, std::chrono::milliseconds(0)).has_value());

  click("release");
  ASSERT_TRUE(eventually([] {
    if (!platform::open_clipboard()) return false;
    platform::close_clipboard();
    return true;
  }));
  EXPECT_EQ(platform::clipboard_sequence_number(), sequence);
  EXPECT_EQ(desktop::read_clipboard_text(), "kept");
}

// The dialog's face colour at a spot of its client area without controls.
::testing::AssertionResult face_coloured(const std::vector<std::uint8_t>& pixels, int width, int x, int y) {
  const COLORREF face = GetSysColor(COLOR_3DFACE);
  const std::uint8_t* px = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
  if (px[0] == GetBValue(face) && px[1] == GetGValue(face) && px[2] == GetRValue(face))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is r" << int(px[2]) << " g" << int(px[1])
                                       << " b" << int(px[0]) << ", the face colour r" << int(GetRValue(face)) << " g"
                                       << int(GetGValue(face)) << " b" << int(GetBValue(face));
}

TEST_F(Win32DesktopSimApp, ScreenCopyShowsTheDialogsColours) {
  if (const char* none = std::getenv("KX_TEST_NO_SCREEN"); none != nullptr && *none != '\0')
    GTEST_SKIP() << "no screen to copy from (Wine's null display driver)";
  RECT w{};
  GetWindowRect(app.hwnd, &w);
  POINT spot{300, 200};  // client coordinates, right of the Release button
  ClientToScreen(app.hwnd, &spot);
  const int width = w.right - w.left;
  const int height = w.bottom - w.top;
  auto surface = platform::create_capture_surface(width, height);
  ASSERT_TRUE(surface.ok());
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  ASSERT_TRUE(eventually([&] {
    return platform::copy_from_screen(*surface, w.left, w.top) &&
           platform::read_surface_bits(*surface, pixels) == height &&
           face_coloured(pixels, width, spot.x - w.left, spot.y - w.top);
  }, std::chrono::seconds(10))) << face_coloured(pixels, width, spot.x - w.left, spot.y - w.top);
  // The button's face is drawn too: the pixel two inside its left edge.
  const RECT press = control("press").rect;
  EXPECT_TRUE(face_coloured(pixels, width, press.left + 4 - w.left, (press.top + press.bottom) / 2 - w.top + 8));
}

TEST_F(Win32DesktopSimApp, AnotherProcesssWindowDrawsItselfForTheCapture) {
  auto image = capture::capture_window_pixels(handle(app.hwnd));
  ASSERT_TRUE(image.has_value());
  RECT w{};
  GetWindowRect(app.hwnd, &w);
  ASSERT_EQ(image->width, static_cast<std::uint32_t>(w.right - w.left));
  if (std::all_of(image->pixels.begin(), image->pixels.end(), [](std::uint8_t b) { return b == 0; }))
    GTEST_SKIP() << "PrintWindow of another process's window answers success and draws nothing here";
  POINT spot{300, 200};
  ClientToScreen(app.hwnd, &spot);
  EXPECT_TRUE(face_coloured(image->pixels, static_cast<int>(image->width), spot.x - w.left, spot.y - w.top));
}

// Acts on the dialog's controls through the verbs. Synthetic presses go only
// to the context's own window, which is checked through UI Automation.
TEST_F(Win32DesktopSimApp, ActVerbsReachTheControls) {
  auto opened = desktop::open_desktop_context(handle(app.hwnd));
  if (!opened.ok()) {
    ASSERT_EQ(opened.error().text, platform::hresult_text(platform::kHrClassNotRegistered));
    GTEST_SKIP() << "the act verbs check the window under the point through UI Automation, which is not "
                    "available here: "
                 << opened.error().text;
  }
  desktop::DesktopContext& context = *opened;
  std::uint32_t id = 0;
  for (const char* c : {"press", "agree", "choices", "name"}) {
    const RECT r = control(c).rect;
    desktop::ElementEntry e;
    e.id = ++id;
    e.key = std::string("el|") + c + "|1";
    e.element = desktop::UiElement{c, "el", std::string(desktop::kSourceWin32),
                                   desktop::rect_from_edges(r.left, r.top, r.right, r.bottom), true, std::nullopt};
    context.entries.push_back(std::move(e));
  }
  context.last_id = id;
  desktop::start_act_session(context);
  struct Case {
    std::uint32_t id;
    const char* verb;
    const char* answer;
    Fields event;
  };
  const Case cases[] = {
      {1, "invoke", "click(coord)", {{"event", "click"}, {"control", "press"}}},
      {2, "clickcoord", "clickcoord", {{"event", "toggle"}, {"control", "agree"}, {"state", "on"}}},
      {2, "select", "click(coord)", {{"event", "toggle"}, {"control", "agree"}, {"state", "off"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verb);
    desktop::ActOutcome outcome = desktop::act_on_element(context, {c.id, c.verb, ""});
    ASSERT_TRUE(outcome.result.ok()) << outcome.result.error().text;
    EXPECT_EQ(*outcome.result, c.answer);
    EXPECT_TRUE(app.wait_for(c.event));
  }
}

}  // namespace
