// The act session on Win32: the cursor overlay (a layered, topmost window
// that input passes through), the Ctrl+Alt+Q kill switch, and the verbs that
// act by synthetic input on a dialog's controls.
#include <gtest/gtest.h>

#include <cstdlib>

#include "desktop/act.h"
#include "desktop/act_session.h"
#include "desktop/input_desktop.h"
#include "desktop/input_thread.h"
#include "desktop/pointer_input.h"
#include "eventually.h"
#include "platform/pixel_capture.h"
#include "platform/synthetic_input.h"
#include "platform/window.h"
#include "win32_test_dialog.h"
#include "win32_window_handle.h"

namespace {

using kx_test::win32::TestDialog;
using namespace std::chrono_literals;

using kx_test::win32::handle;

desktop::ScreenRect rect_of(HWND w) {
  RECT r{};
  GetWindowRect(w, &r);
  return desktop::rect_from_edges(r.left, r.top, r.right, r.bottom);
}

using kx_test::eventually;

HWND overlay_window() { return FindWindowW(L"KXAgentCursorOverlay", nullptr); }

bool sent_keys(std::initializer_list<std::uint16_t> vks, bool up) {
  std::vector<platform::InputEvent> events;
  for (std::uint16_t vk : vks) events.push_back(platform::KeyEvent{vk, 0, up ? platform::kKeyEventKeyUp : 0u});
  return platform::send_input(events).inserted == events.size();
}
void send_keys(std::initializer_list<std::uint16_t> vks, bool up) { ASSERT_TRUE(sent_keys(vks, up)); }

// Presses `vks` until the last of them shows down. On an X display, a window
// brought to the front makes Wine take the keyboard's state from the display,
// which never saw the synthetic keys: when that comes just after a press, the
// press is lost, and it is sent again.
void press_until_down(std::initializer_list<std::uint16_t> vks) {
  const std::uint16_t last = *(vks.end() - 1);
  ASSERT_TRUE(eventually([&] {
    return sent_keys(vks, false) && eventually([&] { return platform::is_key_down(last); }, 1s);
  }));
}

class Win32DesktopAct : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desktop::attach_input_desktop().ok());
    desktop::force_foreground(handle(dialog.hwnd));
    ASSERT_EQ(platform::foreground_window(), handle(dialog.hwnd));
  }
  // Numbers the dialog's controls as an observation without UI Automation
  // would: Win32 elements, no automation reference.
  void number_controls(desktop::DesktopContext& context) {
    const RECT canvas = dialog.canvas();
    struct Named {
      const char* name;
      const char* role;
      desktop::ScreenRect rect;
    };
    std::uint32_t id = 0;
    for (const Named& n : {Named{"Press", "button", rect_of(dialog.press)},
                           Named{"", "pane", desktop::rect_from_edges(canvas.left, canvas.top, canvas.left + 100,
                                                                      canvas.top + 60)},
                           Named{"", "list", rect_of(dialog.list)}, Named{"Agree", "checkbox", rect_of(dialog.check)}}) {
      desktop::ElementEntry e;
      e.id = ++id;
      e.key = std::string(n.role) + "|" + n.name + "|1";
      e.element = desktop::UiElement{n.name, n.role, std::string(desktop::kSourceWin32), n.rect, true, std::nullopt};
      context.entries.push_back(std::move(e));
    }
    context.last_id = id;
  }
  TestDialog dialog{L"Kx act " + std::to_wstring(GetCurrentProcessId()), RECT{100, 100, 500, 420}};
};

TEST_F(Win32DesktopAct, SessionStartsOneClickThroughOverlayThatFollowsCommands) {
  desktop::DesktopContext context = desktop::new_desktop_context({}, {});
  EXPECT_EQ(desktop::check_act_allowed(context).error().text, "silent mode is read-only; enter takeover to act");
  desktop::start_act_session(context);
  EXPECT_TRUE(context.takeover);
  EXPECT_TRUE(desktop::check_act_allowed(context).ok());
  EXPECT_TRUE(desktop::kill_switch_watch_running(context));
  EXPECT_TRUE(desktop::cursor_overlay_started());

  HWND overlay = nullptr;
  ASSERT_TRUE(eventually([&] { return (overlay = overlay_window()) != nullptr; }));
  const std::uint32_t ex = platform::window_ex_style(handle(overlay));
  for (std::uint32_t bit : {platform::kWsExTopmost, platform::kWsExTransparent, platform::kWsExToolWindow,
                            platform::kWsExLayered, platform::kWsExNoActivate})
    EXPECT_NE(ex & bit, 0u) << std::hex << bit;
  EXPECT_NE(platform::window_style(handle(overlay)) & platform::kWsPopup, 0u);
  EXPECT_EQ(platform::window_process_id(handle(overlay)), GetCurrentProcessId());

  // The overlay's centre goes where the pointer acts: over the button.
  RECT button{};
  GetWindowRect(dialog.press, &button);
  const desktop::ScreenPoint p = desktop::rect_centre(button.left, button.top, button.right - button.left,
                                                      button.bottom - button.top);
  desktop::send_overlay_command(p.x, p.y, 1);
  RECT placed{};
  ASSERT_TRUE(eventually([&] {
    GetWindowRect(overlay, &placed);
    return placed.left == p.x - 48 && placed.top == p.y - 48 && placed.right == p.x + 48 && placed.bottom == p.y + 48;
  })) << placed.left << "," << placed.top << " " << placed.right << "," << placed.bottom;
  EXPECT_TRUE(IsWindowVisible(overlay));

  // A second session reuses the overlay where it is.
  desktop::DesktopContext second = desktop::new_desktop_context({}, {});
  desktop::start_act_session(second);
  EXPECT_EQ(overlay_window(), overlay);

  // Input passes through it to the button underneath.
  EXPECT_EQ(platform::window_from_point({p.x, p.y}), handle(dialog.press));
  desktop::run_on_input_thread([p] { desktop::input_routines::left_click_at(p); });
  ASSERT_TRUE(dialog.wait_for_line("clicked press"));
  EXPECT_EQ(FindWindowW(L"KXAgentCursorOverlay", nullptr), overlay);
}

TEST_F(Win32DesktopAct, OverlayIsDrawnWithPerPixelAlphaOverTheWindowBelow) {
  if (const char* none = std::getenv("KX_TEST_NO_SCREEN"); none != nullptr && *none != '\0')
    GTEST_SKIP() << "no screen to copy from (Wine's null display driver)";
  desktop::DesktopContext context = desktop::new_desktop_context({}, {});
  desktop::start_act_session(context);
  HWND overlay = nullptr;
  ASSERT_TRUE(eventually([&] { return (overlay = overlay_window()) != nullptr; }));
  // On a bare X server a window mapped after the overlay (this test's dialog,
  // when an earlier test of this process started the overlay) is stacked
  // above it on the screen, though Wine's own order keeps the topmost overlay
  // first: mapping the overlay again puts it on top, as a fresh one would be.
  ShowWindow(overlay, SW_HIDE);
  ShowWindow(overlay, SW_SHOWNOACTIVATE);
  DWORD affinity = 0;
  if (GetWindowDisplayAffinity(overlay, &affinity) && affinity != 0)
    GTEST_SKIP() << "the overlay is excluded from screen copies here (display affinity " << affinity << ")";

  const RECT canvas = dialog.canvas();
  const desktop::ScreenPoint p{canvas.left + 100, canvas.top + 60};
  desktop::send_overlay_command(p.x, p.y, 0);
  ASSERT_TRUE(eventually([&] {
    RECT r{};
    GetWindowRect(overlay, &r);
    return r.left == p.x - 48 && r.top == p.y - 48;
  }));

  // The centre is the opaque mark (at rest a dot, when idle the caret; both
  // cover the centre) and a corner of the square is fully transparent, so the
  // dialog shows through. Waits until the screen shows the drawn frame.
  auto surface = platform::create_capture_surface(96, 96);
  ASSERT_TRUE(surface.ok());
  std::vector<std::uint8_t> pixels(96 * 96 * 4);
  auto at = [&](int x, int y) { return &pixels[(static_cast<std::size_t>(y) * 96 + x) * 4]; };
  auto close_to = [](const std::uint8_t* px, int r, int g, int b) {
    return std::abs(px[2] - r) <= 3 && std::abs(px[1] - g) <= 3 && std::abs(px[0] - b) <= 3;
  };
  const bool drawn = eventually([&] {
    if (!platform::copy_from_screen(*surface, p.x - 48, p.y - 48)) return false;
    if (platform::read_surface_bits(*surface, pixels) != 96) return false;
    return close_to(at(48, 48), 15, 110, 86);
  }, 10s);
  ASSERT_TRUE(drawn) << "centre pixel " << int(at(48, 48)[2]) << "," << int(at(48, 48)[1]) << ","
                     << int(at(48, 48)[0]);
  EXPECT_TRUE(close_to(at(2, 2), GetRValue(kx_test::win32::kDialogColour), GetGValue(kx_test::win32::kDialogColour),
                   GetBValue(kx_test::win32::kDialogColour)))
      << int(at(2, 2)[2]) << "," << int(at(2, 2)[1]) << "," << int(at(2, 2)[0]);
  // On the ring (opacity 0.85) the ring's green dominates where the dialog's
  // blue did. How much of the dialog shows through a partly transparent pixel
  // depends on the display's compositing, which a bare X server lacks.
  const std::uint8_t* ring = at(48 + 12, 48);
  EXPECT_GT(ring[1], ring[0]);
  EXPECT_GT(ring[1], ring[2]);
}

TEST_F(Win32DesktopAct, HeldKillSwitchChordAbortsActsUntilTheNextSession) {
  desktop::DesktopContext context = desktop::new_desktop_context({}, {});
  number_controls(context);
  desktop::start_act_session(context);
  ASSERT_TRUE(desktop::kill_switch_watch_running(context));

  ASSERT_NO_FATAL_FAILURE(press_until_down({platform::kVkControl, platform::kVkMenu, 0x51}));
  const bool seen = eventually([&] { return context.abort->load(); });
  ASSERT_NO_FATAL_FAILURE(send_keys({0x51, platform::kVkMenu, platform::kVkControl}, true));
  ASSERT_TRUE(seen);
  EXPECT_TRUE(eventually([&] { return !desktop::kill_switch_watch_running(context); }));

  EXPECT_EQ(desktop::check_act_allowed(context).error().text, "aborted by kill-switch");
  // Hovering needs neither UI Automation nor the window check, so it shows
  // whether anything was sent: the cursor stays where it was.
  ASSERT_TRUE(platform::set_cursor_pos({5, 5}).ok());
  desktop::ActOutcome refused = desktop::act_on_element(context, {1, "hover", ""});
  EXPECT_FALSE(refused.acted);
  ASSERT_FALSE(refused.result.ok());
  EXPECT_EQ(refused.result.error().text, "aborted by kill-switch");
  EXPECT_EQ(platform::get_cursor_pos()->x, 5);

  desktop::start_act_session(context);
  EXPECT_FALSE(context.abort->load());
  EXPECT_TRUE(desktop::kill_switch_watch_running(context));
  desktop::ActOutcome allowed = desktop::act_on_element(context, {1, "hover", ""});
  ASSERT_TRUE(allowed.result.ok()) << allowed.result.error().text;
  EXPECT_EQ(*allowed.result, "hover");
  const desktop::ScreenRect press = rect_of(dialog.press);
  EXPECT_EQ(*platform::get_cursor_pos(),
            (platform::WinPoint{press.x + press.w / 2, press.y + press.h / 2}));
}

TEST_F(Win32DesktopAct, ChordWithoutASessionChangesNothing) {
  desktop::DesktopContext context = desktop::new_desktop_context({}, {});
  ASSERT_NO_FATAL_FAILURE(press_until_down({platform::kVkControl, platform::kVkMenu, 0x51}));
  ASSERT_NO_FATAL_FAILURE(send_keys({0x51, platform::kVkMenu, platform::kVkControl}, true));
  EXPECT_TRUE(eventually([] { return !platform::is_key_down(0x51); }));
  EXPECT_FALSE(context.abort->load());
  EXPECT_FALSE(desktop::kill_switch_watch_running(context));
}

}  // namespace
