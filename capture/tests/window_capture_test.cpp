// Window capture on the stand-in desktop.
#include <gtest/gtest.h>

#include "capture/window_capture.h"
#include "platform/desktop_testing.h"
#include "standin_desktop.h"

namespace capture {
namespace {

namespace dt = platform::desktop_testing;
using desktop::testing::StandInDesktop;

class WindowCapture : public StandInDesktop {
 protected:
  // The pixels of the composed screen under a rectangle.
  std::vector<std::uint8_t> screen_pixels(int x, int y, int w, int h) {
    auto screen = dt::compose_screen();
    EXPECT_TRUE(screen.ok());
    std::vector<std::uint8_t> out;
    if (!screen.ok()) return out;
    for (int row = y; row < y + h; ++row) {
      const auto* from = screen->pixels.data() + (static_cast<std::size_t>(row) * screen->width + x) * 4;
      out.insert(out.end(), from, from + static_cast<std::size_t>(w) * 4);
    }
    return out;
  }
};

TEST_F(WindowCapture, NothingForNoWindowAGoneWindowOrAnEmptyOne) {
  const auto hwnds = show(R"({"windows": [
    {"title": "flat", "rect": [10, 10, 100, 0]},
    {"title": "thin", "rect": [10, 10, 0, 100]},
    {"title": "fine", "rect": [10, 10, 30, 20]}]})");
  EXPECT_FALSE(capture_window_pixels(0).has_value());
  EXPECT_FALSE(capture_window_pixels(hwnds[0]).has_value());
  EXPECT_FALSE(capture_window_pixels(hwnds[1]).has_value());
  auto fine = capture_window_pixels(hwnds[2]);
  ASSERT_TRUE(fine.has_value());
  EXPECT_EQ(fine->width, 30u);
  EXPECT_EQ(fine->height, 20u);
  EXPECT_EQ(fine->pixels.size(), 30u * 20u * 4u);
  ASSERT_TRUE(dt::reset_desktop().ok());
  EXPECT_FALSE(capture_window_pixels(hwnds[2]).has_value());
}

TEST_F(WindowCapture, PrintWindowDrawsTheCoveredWindowItself) {
  const auto hwnds = show(R"({"windows": [
    {"title": "Target", "rect": [100, 100, 200, 120],
     "elements": [{"type": "text", "name": "UNDER", "rect": [10, 40, 100, 20]}]}]})");
  auto alone = capture_window_pixels(hwnds[0]);
  ASSERT_TRUE(alone.has_value());
  auto decoy = dt::raise_decoy_window(R"({"title": "Decoy", "rect": [90, 90, 300, 200]})");
  ASSERT_TRUE(decoy.ok()) << decoy.error().text;
  auto covered = capture_window_pixels(hwnds[0]);
  ASSERT_TRUE(covered.has_value());
  EXPECT_EQ(covered->pixels, alone->pixels);
  EXPECT_NE(covered->pixels, screen_pixels(100, 100, 200, 120));
}

TEST_F(WindowCapture, RefusedPrintWindowCopiesTheScreenWithWhateverCoversIt) {
  const auto hwnds = show(R"({"windows": [
    {"title": "Stubborn", "rect": [100, 100, 200, 120], "refuses_print": true}]})");
  auto decoy = dt::raise_decoy_window(R"({"title": "Decoy", "rect": [150, 120, 100, 60]})");
  ASSERT_TRUE(decoy.ok()) << decoy.error().text;
  auto image = capture_window_pixels(hwnds[0]);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->pixels, screen_pixels(100, 100, 200, 120));
}

}  // namespace
}  // namespace capture
