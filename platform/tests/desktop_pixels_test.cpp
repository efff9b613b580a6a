// Pixels, recognition and the clipboard of the stand-in desktop, against a
// real sim_app process.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "desktop_fixture.h"
#include "eventually.h"
#include "platform/clipboard.h"
#include "platform/hresult.h"
#include "platform/ocr.h"
#include "platform/overlay_surface.h"
#include "platform/pixel_capture.h"

namespace platform::desktop_test {
namespace {

struct Image {
  std::int32_t w = 0, h = 0;
  std::vector<std::uint8_t> bgra;
};

// A BMP file of a top-down capture: 54-byte header, then the rows.
std::vector<std::uint8_t> bmp(const Image& img, std::int32_t height_field) {
  std::vector<std::uint8_t> out(54, 0);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, static_cast<std::uint32_t>(img.bgra.size() + 54));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(img.w));
  put32(22, static_cast<std::uint32_t>(height_field));
  out[26] = 1;
  out[28] = 32;
  put32(34, static_cast<std::uint32_t>(img.bgra.size()));
  out.insert(out.end(), img.bgra.begin(), img.bgra.end());
  return out;
}

class PixelsTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    start_scene("wizard.json", "Acme Tools Setup");
    wizard_ = dt::find_window_by_title("Acme Tools Setup");
  }

  std::optional<Image> print(WindowHandle hwnd) {
    auto r = window_rect(hwnd);
    if (!r) return std::nullopt;
    Image img{r->right - r->left, r->bottom - r->top, {}};
    auto surface = create_capture_surface(img.w, img.h);
    if (!surface.ok() || !print_window(*surface, hwnd, kPwRenderFullContent)) return std::nullopt;
    img.bgra.resize(static_cast<std::size_t>(img.w) * img.h * 4);
    if (read_surface_bits(*surface, img.bgra) != img.h) return std::nullopt;
    return img;
  }

  std::vector<OcrEngineWord> words(const std::vector<std::uint8_t>& file) {
    std::vector<OcrEngineWord> out;
    auto decoded = ocr_decode_image(file);
    EXPECT_TRUE(decoded.ok());
    if (!decoded.ok()) return out;
    auto engine = ocr_engine_for_user_languages();
    EXPECT_TRUE(engine.ok() && engine->has_value());
    auto lines = ocr_recognize(**engine, *decoded);
    EXPECT_TRUE(lines.ok());
    for (auto& l : *lines) out.insert(out.end(), l.words.begin(), l.words.end());
    return out;
  }

  static std::vector<std::string> texts(const std::vector<OcrEngineWord>& ws) {
    std::vector<std::string> out;
    for (auto& w : ws) out.push_back(w.text);
    return out;
  }

  WindowHandle wizard_ = 0;
};

TEST_F(PixelsTest, RecognisesWhatTheCompositorDrew) {
  auto img = print(wizard_);
  ASSERT_TRUE(img);
  auto found = words(bmp(*img, -img->h));
  auto t = texts(found);
  for (const char* expect : {"Acme", "Tools", "Setup", "Welcome", "Wizard", "Back", "Next", "Cancel"}) {
    EXPECT_NE(std::find(t.begin(), t.end(), expect), t.end()) << expect;
  }
  auto next = std::find_if(found.begin(), found.end(), [](auto& w) { return w.text == "Next"; });
  ASSERT_NE(next, found.end());
  // Centred in the 90 x 28 button at (400, 430) of the window.
  EXPECT_EQ(next->x, 421.0f);
  EXPECT_EQ(next->y, 437.0f);
  EXPECT_EQ(next->width, 46.0f);
  EXPECT_EQ(next->height, 14.0f);
}

TEST_F(PixelsTest, FaultyImagesReadAsWrongOrMissingWords) {
  auto img = print(wizard_);
  ASSERT_TRUE(img);
  // Rows stored top-down but announced bottom-up: the picture is upside down.
  auto flipped = texts(words(bmp(*img, img->h)));
  EXPECT_EQ(std::find(flipped.begin(), flipped.end(), "Next"), flipped.end());
  // Red and blue exchanged.
  Image swapped = *img;
  for (std::size_t i = 0; i < swapped.bgra.size(); i += 4) std::swap(swapped.bgra[i], swapped.bgra[i + 2]);
  EXPECT_TRUE(words(bmp(swapped, -img->h)).empty());
  // A header that does not hold together is refused by the decoder.
  auto broken = bmp(*img, -img->h);
  broken[28] = 7;  // bits per pixel
  EXPECT_EQ(ocr_decode_image(broken).error().text, "The image header is unrecognized. (0x88982F61)");
  std::vector<std::uint8_t> not_bmp{'P', 'N', 'G'};
  EXPECT_FALSE(ocr_decode_image(not_bmp).ok());
}

TEST_F(PixelsTest, PrintWindowAndScreenCopy) {
  // A window over the wizard hides it from the screen, not from PrintWindow;
  // excluded from capture it hides nothing.
  auto cover = dt::raise_decoy_window(R"({"title": "Cover", "rect": [390, 190, 700, 520]})");
  ASSERT_TRUE(cover.ok());
  auto screen = [&] {
    Image img{640, 480, std::vector<std::uint8_t>(640 * 480 * 4)};
    auto surface = create_capture_surface(640, 480);
    EXPECT_TRUE(copy_from_screen(*surface, 400, 200));
    EXPECT_EQ(read_surface_bits(*surface, img.bgra), 480);
    return texts(words(bmp(img, -480)));
  };
  auto covered = screen();
  EXPECT_EQ(std::find(covered.begin(), covered.end(), "Next"), covered.end());
  auto printed = texts(words(bmp(*print(wizard_), -480)));
  EXPECT_NE(std::find(printed.begin(), printed.end(), "Next"), printed.end());

  auto glass = dt::raise_decoy_window(
      R"({"title": "Glass", "rect": [0, 0, 1920, 1080], "exclude_capture": true, "refuses_print": true})");
  ASSERT_TRUE(dt::take_foreground(wizard_).ok());
  auto shown = screen();
  EXPECT_NE(std::find(shown.begin(), shown.end(), "Next"), shown.end());
  EXPECT_FALSE(print(*glass));
  EXPECT_FALSE(create_capture_surface(0, 10).ok());
}

TEST_F(PixelsTest, OverlayFramesShowUnlessExcludedFromCapture) {
  register_overlay_class("KXAgentCursorOverlay");
  auto pixel_at = [](std::int32_t x, std::int32_t y) {
    auto surface = create_capture_surface(1, 1);
    EXPECT_TRUE(copy_from_screen(*surface, x, y));
    std::vector<std::uint8_t> px(4);
    EXPECT_EQ(read_surface_bits(*surface, px), 1);
    return px;
  };
  auto before = pixel_at(148, 148);
  for (bool excluded : {false, true}) {
    auto overlay = create_overlay_window(0x080800A8, "KXAgentCursorOverlay", "", kWsPopup, WinRect{0, 0, 96, 96});
    ASSERT_TRUE(overlay.ok());
    if (excluded) {
      EXPECT_TRUE(set_window_display_affinity(overlay->handle(), kWdaExcludeFromCapture));
    }
    auto frame = create_overlay_bitmap(96, 96);
    ASSERT_TRUE(frame.ok());
    for (std::size_t i = 0; i < frame->pixels().size(); i += 4) {
      frame->pixels()[i] = 10;       // blue
      frame->pixels()[i + 3] = 255;  // opaque
    }
    EXPECT_TRUE(show_window(overlay->handle(), ShowCommand::ShowNoActivate) == false);
    ASSERT_TRUE(update_layered_window(overlay->handle(), *frame, {100, 100}));
    EXPECT_EQ(window_rect(overlay->handle()), (WinRect{100, 100, 196, 196}));
    auto seen = pixel_at(148, 148);
    if (excluded) {
      EXPECT_EQ(seen, before);
    } else {
      EXPECT_EQ(seen, (std::vector<std::uint8_t>{10, 0, 0, 0}));
    }
  }
  // Destroyed with its owner object.
  EXPECT_EQ(pixel_at(148, 148), before);
  EXPECT_EQ(journal("layered_update").size(), 2u);
}

TEST_F(PixelsTest, NoLanguageAndScriptedEngines) {
  ASSERT_TRUE(dt::set_ocr_mode(dt::OcrMode::NoLanguage).ok());
  auto none = ocr_engine_for_user_languages();
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  OcrEngineLine line{{{" OK ", 12.9f, -0.5f, 30.25f, 20.0f}, {"Go", 1e10f, nan, inf, -inf}}};
  ASSERT_TRUE(dt::set_ocr_mode(dt::OcrMode::Scripted, {line}).ok());
  auto engine = ocr_engine_for_user_languages();
  auto img = print(wizard_);
  auto lines = ocr_recognize(**engine, *ocr_decode_image(bmp(*img, -img->h)));
  ASSERT_TRUE(lines.ok());
  ASSERT_EQ(lines->size(), 1u);
  ASSERT_EQ((*lines)[0].words.size(), 2u);
  EXPECT_EQ((*lines)[0].words[0].text, " OK ");
  EXPECT_EQ((*lines)[0].words[0].x, 12.9f);
  EXPECT_EQ((*lines)[0].words[0].y, -0.5f);
  EXPECT_EQ((*lines)[0].words[1].x, 1e10f);
  EXPECT_TRUE(std::isnan((*lines)[0].words[1].y));
  EXPECT_EQ((*lines)[0].words[1].width, inf);
  EXPECT_EQ((*lines)[0].words[1].height, -inf);
}

TEST_F(PixelsTest, ClipboardHeldElsewhereAndItsBlocks) {
  std::uint32_t seq = clipboard_sequence_number();
  ASSERT_TRUE(dt::hold_clipboard(true).ok());
  EXPECT_FALSE(open_clipboard());
  EXPECT_EQ(last_win32_error_code(), kWin32AccessDenied);
  ASSERT_TRUE(dt::hold_clipboard(false).ok());
  // An application that keeps it open holds it until it ends.
  pid_t holder = sandbox_->start_scene_text(
      R"({"windows": [{"title": "Holder", "rect": [0, 0, 50, 50]}],
          "reactions": [{"on": {"at_ms": 0}, "do": [{"hold_clipboard": true}]}]})",
      "Holder");
  ASSERT_NE(holder, 0);
  EXPECT_TRUE(kx_test::eventually([&] {
    if (!open_clipboard()) return true;
    EXPECT_TRUE(close_clipboard());
    return false;
  }));
  ASSERT_TRUE(dt::end_app(static_cast<std::uint32_t>(holder)).ok());
  EXPECT_EQ(sandbox_->wait_exit(holder), std::optional<int>(128 + SIGKILL));

  ASSERT_TRUE(open_clipboard());
  EXPECT_TRUE(empty_clipboard());
  auto block = global_alloc(6);
  ASSERT_TRUE(block.ok());
  std::uint8_t text[] = {'h', 0, 'i', 0, 0, 0};
  ASSERT_TRUE(global_write(*block, text));
  std::uint8_t too_long[8] = {};
  EXPECT_FALSE(global_write(*block, too_long));
  ASSERT_TRUE(set_clipboard_data(kCfUnicodeText, *block));
  EXPECT_FALSE(block->valid());  // the clipboard owns it now
  EXPECT_TRUE(is_clipboard_format_available(kCfUnicodeText));
  EXPECT_FALSE(is_clipboard_format_available(kCfBitmap));
  auto data = get_clipboard_data(kCfUnicodeText);
  ASSERT_TRUE(data);
  EXPECT_EQ(*data, std::vector<std::uint8_t>(std::begin(text), std::end(text)));
  EXPECT_TRUE(close_clipboard());
  EXPECT_FALSE(close_clipboard());
  EXPECT_GT(clipboard_sequence_number(), seq);
  // Closed, the data cannot be read and nothing can be set.
  EXPECT_FALSE(get_clipboard_data(kCfUnicodeText));
  auto other = global_alloc(2);
  EXPECT_FALSE(set_clipboard_data(kCfUnicodeText, *other));
  EXPECT_TRUE(other->valid());
  EXPECT_EQ(journal("clipboard_set").size(), 2u);
}

}  // namespace
}  // namespace platform::desktop_test
