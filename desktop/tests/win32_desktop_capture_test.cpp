// Window capture on Win32: the window drawn by itself and the screen copy,
// compared with the colour the dialog paints, and the BMP the recognizer
// would read.
#include <gtest/gtest.h>

#include <cstdlib>

#include "capture/window_capture.h"
#include "desktop/input_desktop.h"
#include "desktop/ocr.h"
#include "desktop/pointer_input.h"
#include "eventually.h"
#include "platform/pixel_capture.h"
#include "win32_test_dialog.h"
#include "win32_window_handle.h"

namespace {

using kx_test::win32::kDialogColour;
using kx_test::win32::TestDialog;

using kx_test::win32::handle;

bool no_screen() {
  const char* none = std::getenv("KX_TEST_NO_SCREEN");
  return none != nullptr && *none != '\0';
}

// The pixel at (x, y) of a top-down BGRA image `width` pixels wide is the
// dialog's colour.
::testing::AssertionResult dialog_coloured(const std::vector<std::uint8_t>& pixels, std::uint32_t width, int x, int y) {
  const std::uint8_t* px = &pixels[(static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4];
  if (px[0] == GetBValue(kDialogColour) && px[1] == GetGValue(kDialogColour) && px[2] == GetRValue(kDialogColour))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel " << x << "," << y << " is r" << int(px[2]) << " g" << int(px[1])
                                       << " b" << int(px[0]);
}

class Win32DesktopCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desktop::attach_input_desktop().ok());
    desktop::force_foreground(handle(dialog.hwnd));
  }
  // The canvas's centre relative to the window's top-left corner.
  POINT canvas_in_window() const {
    RECT w{};
    GetWindowRect(dialog.hwnd, &w);
    const RECT c = dialog.canvas();
    return POINT{(c.left + c.right) / 2 - w.left, (c.top + c.bottom) / 2 - w.top};
  }
  TestDialog dialog{L"Kx capture " + std::to_wstring(GetCurrentProcessId()), RECT{100, 100, 500, 420}};
};

TEST_F(Win32DesktopCapture, WindowDrawnByItselfShowsItsColours) {
  auto image = capture::capture_window_pixels(handle(dialog.hwnd));
  ASSERT_TRUE(image.has_value());
  RECT w{};
  GetWindowRect(dialog.hwnd, &w);
  EXPECT_EQ(image->width, static_cast<std::uint32_t>(w.right - w.left));
  EXPECT_EQ(image->height, static_cast<std::uint32_t>(w.bottom - w.top));
  ASSERT_EQ(image->pixels.size(), std::size_t{image->width} * image->height * 4);
  const POINT c = canvas_in_window();
  EXPECT_TRUE(dialog_coloured(image->pixels, image->width, c.x, c.y));
  EXPECT_TRUE(dialog_coloured(image->pixels, image->width, c.x - 100, c.y + 20));

  const std::vector<std::uint8_t> bmp = desktop::capture_to_bmp(*image);
  ASSERT_EQ(bmp.size(), image->pixels.size() + 54);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_TRUE(std::equal(image->pixels.begin(), image->pixels.end(), bmp.begin() + 54));
}

TEST_F(Win32DesktopCapture, ScreenCopyShowsTheDialogWhereItIs) {
  if (no_screen()) GTEST_SKIP() << "no screen to copy from (Wine's null display driver)";
  RECT w{};
  GetWindowRect(dialog.hwnd, &w);
  const int width = w.right - w.left;
  const int height = w.bottom - w.top;
  auto surface = platform::create_capture_surface(width, height);
  ASSERT_TRUE(surface.ok());
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  const POINT c = canvas_in_window();
  // The window manager of the display may show the window a moment after it
  // was made: wait until the screen shows it.
  bool copied = true;
  int rows = height;
  (void)kx_test::eventually([&] {
    copied = platform::copy_from_screen(*surface, w.left, w.top);
    rows = copied ? platform::read_surface_bits(*surface, pixels) : height;
    return !copied || rows != height || dialog_coloured(pixels, static_cast<std::uint32_t>(width), c.x, c.y);
  });
  ASSERT_TRUE(copied);
  ASSERT_EQ(rows, height);
  EXPECT_TRUE(dialog_coloured(pixels, static_cast<std::uint32_t>(width), c.x, c.y));

  // Covered by another window, the dialog still draws itself.
  TestDialog cover(L"Kx cover " + std::to_wstring(GetCurrentProcessId()), w);
  desktop::force_foreground(handle(cover.hwnd));
  auto own = capture::capture_window_pixels(handle(dialog.hwnd));
  ASSERT_TRUE(own.has_value());
  EXPECT_TRUE(dialog_coloured(own->pixels, own->width, c.x, c.y)) << "the window draws itself even when covered";
}

TEST_F(Win32DesktopCapture, NothingForNoWindowOrAGoneOne) {
  EXPECT_FALSE(capture::capture_window_pixels(0).has_value());
  platform::WindowHandle gone = 0;
  {
    TestDialog brief(L"Kx brief", RECT{10, 10, 200, 200});
    gone = handle(brief.hwnd);
  }
  EXPECT_FALSE(capture::capture_window_pixels(gone).has_value());
}

}  // namespace
