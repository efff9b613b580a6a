// Recognition over a window capture on the stand-in desktop, whose recogniser
// reads the BMP exactly as its header says.
#include <gtest/gtest.h>

#include <limits>

#include "capture/window_capture.h"
#include "desktop/ocr.h"
#include "platform/desktop_testing.h"
#include "standin_desktop.h"

namespace desktop {
namespace {

namespace dt = platform::desktop_testing;
using testing::StandInDesktop;

class OcrImage : public StandInDesktop {
 protected:
  std::vector<std::uint8_t> window_bmp(std::string_view scene) {
    const auto hwnds = show(scene);
    if (hwnds.empty()) return {};
    auto image = capture::capture_window_pixels(hwnds[0]);
    EXPECT_TRUE(image.has_value());
    return image ? capture_to_bmp(*image) : std::vector<std::uint8_t>{};
  }
};

constexpr const char* kLabelled = R"({"windows": [{"title": "", "rect": [40, 30, 300, 120],
  "elements": [{"type": "text", "name": "SETUP READY", "rect": [20, 50, 200, 20]}]}]})";

std::string joined(const std::vector<OcrWord>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w.text;
  return out;
}

TEST_F(OcrImage, ReadsTheWindowsTextFromItsCapture) {
  const std::vector<std::uint8_t> bmp = window_bmp(kLabelled);
  auto words = ocr_image(bmp);
  ASSERT_TRUE(words.ok()) << words.error().text;
  EXPECT_EQ(joined(*words), "SETUP READY");
  for (const auto& w : *words) {
    EXPECT_GT(w.w, 0);
    EXPECT_GT(w.h, 0);
    EXPECT_GE(w.y, 50);  // image pixels, from the window's own top-left corner
  }
}

TEST_F(OcrImage, AWrongRowOrderLosesTheWords) {
  std::vector<std::uint8_t> bmp = window_bmp(kLabelled);
  ASSERT_GT(bmp.size(), 54u);
  // A positive height means bottom-up rows: the picture is upside down.
  const std::int32_t height = -static_cast<std::int32_t>(bmp[22] | bmp[23] << 8 | bmp[24] << 16 | bmp[25] << 24);
  for (int i = 0; i < 4; ++i) bmp[22 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(height) >> (8 * i));
  auto words = ocr_image(bmp);
  ASSERT_TRUE(words.ok()) << words.error().text;
  EXPECT_EQ(joined(*words).find("SETUP"), std::string::npos);
}

TEST_F(OcrImage, NothingRecognisedIsAnEmptyList) {
  auto words = ocr_image(window_bmp(R"({"windows": [{"title": "", "rect": [0, 0, 50, 40]}]})"));
  ASSERT_TRUE(words.ok()) << words.error().text;
  EXPECT_TRUE(words->empty());
}

TEST_F(OcrImage, NoLanguageIsAnError) {
  const std::vector<std::uint8_t> bmp = window_bmp(kLabelled);
  ASSERT_TRUE(dt::set_ocr_mode(dt::OcrMode::NoLanguage).ok());
  auto words = ocr_image(bmp);
  ASSERT_FALSE(words.ok());
  EXPECT_EQ(words.error().text, "no on-device OCR language available");
}

TEST_F(OcrImage, AnUnreadableImageIsTheDecodersError) {
  std::vector<std::uint8_t> bmp = window_bmp(kLabelled);
  bmp[0] = 'X';
  EXPECT_FALSE(ocr_image(bmp).ok());
}

TEST_F(OcrImage, WordsAreTrimmedBlankOnesDroppedAndBoxesTruncated) {
  const std::vector<std::uint8_t> bmp = window_bmp(kLabelled);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  ASSERT_TRUE(dt::set_ocr_mode(dt::OcrMode::Scripted,
                               {platform::OcrEngineLine{{{" OK ", 12.9f, -0.5f, 30.99f, 14.0f},
                                                         {"\xE2\x80\x83 \t", 1.0f, 1.0f, 1.0f, 1.0f}}},
                                platform::OcrEngineLine{{{"Next", nan, 3e10f, -3e10f, 7.5f}}}})
                  .ok());
  auto words = ocr_image(bmp);
  ASSERT_TRUE(words.ok()) << words.error().text;
  ASSERT_EQ(words->size(), 2u);
  EXPECT_EQ((*words)[0], (OcrWord{"OK", 12, 0, 30, 14}));
  EXPECT_EQ((*words)[1], (OcrWord{"Next", 0, INT32_MAX, INT32_MIN, 7}));
}

}  // namespace
}  // namespace desktop
