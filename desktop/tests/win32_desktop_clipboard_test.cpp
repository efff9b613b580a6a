// The clipboard on Win32: text in and out, its sequence number, and typing
// by pasting with the later restore of what the clipboard held before. (A
// clipboard another process holds open: win32_desktop_sim_app_test.cpp.)
#include <gtest/gtest.h>

#include "desktop/clipboard_typing.h"
#include "desktop/input_desktop.h"
#include "desktop/input_thread.h"
#include "desktop/pointer_input.h"
#include "platform/clipboard.h"
#include "win32_test_dialog.h"

namespace {

using kx_test::win32::TestDialog;

const std::string kText = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93 \xF0\x9D\x84\x9E";

void empty_the_clipboard() {
  ASSERT_TRUE(desktop::open_clipboard());
  EXPECT_TRUE(platform::empty_clipboard());
  EXPECT_TRUE(platform::close_clipboard());
}

TEST(Win32DesktopClipboard, TextRoundTripsAndEveryWriteAdvancesTheSequence) {
  const std::uint32_t before = platform::clipboard_sequence_number();
  ASSERT_TRUE(desktop::set_clipboard_text(kText));
  const std::uint32_t after = platform::clipboard_sequence_number();
  EXPECT_NE(after, before);
  EXPECT_TRUE(platform::is_clipboard_format_available(platform::kCfUnicodeText));
  EXPECT_EQ(desktop::read_clipboard_text(), kText);

  // The block holds the text and its terminating 0 unit.
  ASSERT_TRUE(desktop::open_clipboard());
  auto block = platform::get_clipboard_data(platform::kCfUnicodeText);
  platform::close_clipboard();
  ASSERT_TRUE(block.has_value());
  ASSERT_GE(block->size(), TestDialog::widen(kText).size() * 2 + 2);
  EXPECT_EQ(desktop::clipboard_block_text(*block), kText);

  ASSERT_TRUE(desktop::set_clipboard_text(""));
  EXPECT_NE(platform::clipboard_sequence_number(), after);
  EXPECT_EQ(desktop::read_clipboard_text(), "");

  ASSERT_NO_FATAL_FAILURE(empty_the_clipboard());
  EXPECT_FALSE(platform::is_clipboard_format_available(platform::kCfUnicodeText));
  EXPECT_EQ(desktop::read_clipboard_text(), std::nullopt);
}

class Win32DesktopPaste : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desktop::attach_input_desktop().ok());
    desktop::force_foreground(reinterpret_cast<platform::WindowHandle>(dialog.hwnd));
    RECT r{};
    GetWindowRect(dialog.edit, &r);
    const desktop::ScreenPoint p = desktop::rect_centre(r.left, r.top, r.right - r.left, r.bottom - r.top);
    desktop::run_on_input_thread([p] { desktop::input_routines::left_click_at(p); });
    ASSERT_TRUE(dialog.wait_for_line("focus edit"));
  }
  void TearDown() override { desktop::wait_for_clipboard_restore(); }
  TestDialog dialog{L"Kx paste " + std::to_wstring(GetCurrentProcessId()), RECT{100, 100, 500, 420}};
};

TEST_F(Win32DesktopPaste, PastesTheTextAndPutsTheEarlierTextBack) {
  ASSERT_TRUE(desktop::set_clipboard_text("earlier \xE2\x82\xAC"));
  const std::uint32_t before = platform::clipboard_sequence_number();
  desktop::type_via_clipboard(kText);
  ASSERT_TRUE(dialog.wait_for_line("edit " + kText)) << dialog.edit_text();
  EXPECT_NE(platform::clipboard_sequence_number(), before) << "the paste went through the clipboard";
  desktop::wait_for_clipboard_restore();
  EXPECT_EQ(desktop::read_clipboard_text(), "earlier \xE2\x82\xAC");
}

TEST_F(Win32DesktopPaste, WithoutAnEarlierTextTheClipboardIsEmptiedAfterThePaste) {
  ASSERT_NO_FATAL_FAILURE(empty_the_clipboard());
  desktop::type_via_clipboard("abc");
  ASSERT_TRUE(dialog.wait_for_line("edit abc")) << dialog.edit_text();
  desktop::wait_for_clipboard_restore();
  EXPECT_FALSE(platform::is_clipboard_format_available(platform::kCfUnicodeText));
}

TEST_F(Win32DesktopPaste, TwoPastesInARowLeaveTheFirstEarlierText) {
  ASSERT_TRUE(desktop::set_clipboard_text("user's"));
  desktop::type_via_clipboard("one ");
  desktop::type_via_clipboard("two");
  ASSERT_TRUE(dialog.wait_for_line("edit one two")) << dialog.edit_text();
  desktop::wait_for_clipboard_restore();
  EXPECT_EQ(desktop::read_clipboard_text(), "user's");
}

}  // namespace
