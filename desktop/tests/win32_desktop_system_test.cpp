// The system services the desktop needs beyond windows and input: UI
// Automation, the runtime's text recognizer, input blocking, display
// affinity and per-monitor DPI awareness. A system that lacks one (Wine
// does) must fail it with the system's own error in the desktop's form, and
// the case is skipped with the reason; where the service exists the case
// checks that it works on a dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "capture/window_capture.h"
#include "desktop/desktop_context.h"
#include "desktop/input_desktop.h"
#include "desktop/ocr.h"
#include "desktop/pointer_input.h"
#include "platform/hresult.h"
#include "platform/input_desktop.h"
#include "platform/overlay_surface.h"
#include "platform/synthetic_input.h"
#include "platform/uia.h"
#include "win32_test_dialog.h"
#include "win32_window_handle.h"

namespace {

using kx_test::win32::TestDialog;

using kx_test::win32::handle;

// "message (0x80040154)", the message being the system's text for the code.
::testing::AssertionResult class_not_registered(const std::string& text) {
  const std::string expected = platform::hresult_text(platform::kHrClassNotRegistered);
  if (text != expected) return ::testing::AssertionFailure() << "'" << text << "' is not '" << expected << "'";
  if (!std::regex_match(text, std::regex(R"(.+ \(0x80040154\)|0x80040154)")))
    return ::testing::AssertionFailure() << "'" << text << "' is not in the HRESULT form";
  return ::testing::AssertionSuccess();
}

TEST(Win32DesktopSystem, HresultTextsHaveTheSystemsMessageAndTheCode) {
  EXPECT_EQ(platform::hresult_hex(platform::kHrClassNotRegistered), "0x80040154");
  EXPECT_TRUE(class_not_registered(platform::hresult_text(platform::kHrClassNotRegistered)));
  EXPECT_EQ(platform::hresult_text(platform::kHrUiaElementNotAvailable), "0x80040201") << "no system text: bare";
}

TEST(Win32DesktopSystem, UiAutomationOfADialog) {
  TestDialog dialog(L"Kx automation " + std::to_wstring(GetCurrentProcessId()), RECT{100, 100, 500, 420});
  auto automation = desktop::init_ui_automation();
  if (!automation.ok()) {
    ASSERT_TRUE(class_not_registered(automation.error().text));
    auto context = desktop::open_desktop_context(handle(dialog.hwnd));
    ASSERT_FALSE(context.ok());
    EXPECT_EQ(context.error().text, automation.error().text);
    GTEST_SKIP() << "UI Automation is not available here: " << automation.error().text;
  }
  auto context = desktop::open_desktop_context(handle(dialog.hwnd));
  ASSERT_TRUE(context.ok()) << context.error().text;
  auto hwnd = platform::uia_current_native_window_handle(context->root);
  ASSERT_TRUE(hwnd.ok()) << hwnd.error().text;
  EXPECT_EQ(*hwnd, handle(dialog.hwnd));
}

TEST(Win32DesktopSystem, TextRecognizerReadsTheDialog) {
  TestDialog dialog(L"Kx recognizer " + std::to_wstring(GetCurrentProcessId()), RECT{100, 100, 500, 420});
  auto image = capture::capture_window_pixels(handle(dialog.hwnd));
  ASSERT_TRUE(image.has_value());
  auto words = desktop::ocr_image(desktop::capture_to_bmp(*image));
  if (!words.ok()) {
    const std::string text = words.error().text;
    if (text == desktop::kNoOcrLanguage) GTEST_SKIP() << "the user profile has no OCR language";
    ASSERT_TRUE(class_not_registered(text));
    GTEST_SKIP() << "the runtime's text recognizer is not available here: " << text;
  }
  EXPECT_TRUE(std::any_of(words->begin(), words->end(), [](const auto& w) { return w.text == "Press"; }));
}

TEST(Win32DesktopSystem, BlockInputHoldsAndReleases) {
  ASSERT_TRUE(desktop::attach_input_desktop().ok());
  if (!platform::block_input(true)) {
    const std::uint32_t code = platform::last_win32_error_code();
    GTEST_SKIP() << "BlockInput is refused here: " << platform::hresult_text(platform::hresult_from_win32(code));
  }
  EXPECT_TRUE(platform::block_input(false));
}

// On a thread of its own: a thread attached to the input desktop (with the
// access the desktop asks for) may not create windows.
TEST(Win32DesktopSystem, OverlayCanBeExcludedFromCapture) {
  std::string created;
  bool excluded = false;
  std::uint32_t refusal = 0;
  DWORD affinity = 0;
  std::thread([&] {
    (void)platform::register_overlay_class("KxTestAffinity");
    auto window = platform::create_overlay_window(platform::kWsExToolWindow | platform::kWsExLayered,
                                                  "KxTestAffinity", "", platform::kWsPopup,
                                                  platform::WinRect{0, 0, 96, 96});
    if (!window.ok()) {
      created = window.error().text;
      return;
    }
    created = "ok";
    excluded = platform::set_window_display_affinity(window->handle(), platform::kWdaExcludeFromCapture);
    refusal = platform::last_win32_error_code();
    GetWindowDisplayAffinity(reinterpret_cast<HWND>(window->handle()), &affinity);
  }).join();
  ASSERT_EQ(created, "ok");
  if (!excluded)
    GTEST_SKIP() << "SetWindowDisplayAffinity is refused here: "
                 << platform::hresult_text(platform::hresult_from_win32(refusal));
  EXPECT_EQ(affinity, platform::kWdaExcludeFromCapture);
}

TEST(Win32DesktopSystem, PerMonitorDpiAwareness) {
  if (!platform::set_per_monitor_dpi_awareness_v2()) {
    if (AreDpiAwarenessContextsEqual(GetThreadDpiAwarenessContext(), DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2))
      return;  // an earlier call of this process made it so
    GTEST_SKIP() << "per-monitor DPI awareness (v2) is refused here";
  }
  EXPECT_TRUE(
      AreDpiAwarenessContextsEqual(GetThreadDpiAwarenessContext(), DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2));
}

}  // namespace
