// On-device text recognition over a window capture, and the BMP file image
// the recognizer reads.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "capture/window_capture.h"
#include "common/result.h"
#include "desktop/screen_rect.h"
#include "desktop/ui_element.h"

namespace desktop {

// One recognised word; the box is in image pixels.
struct OcrWord {
  std::string text;  // trimmed, never empty
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
  friend bool operator==(const OcrWord&, const OcrWord&) = default;
};

// A box value as the recognizer reports it, truncated toward zero, saturated
// to the 32-bit range, NaN giving 0.
std::int32_t ocr_box_value(float v);

inline constexpr std::size_t kBmpHeaderSize = 54;

// A complete BMP file: the 54-byte header (top-down rows, 32 bits per pixel,
// uncompressed) and the pixels unchanged.
std::vector<std::uint8_t> capture_to_bmp(const capture::CapturedImage& image);

inline constexpr std::string_view kNoOcrLanguage = "no on-device OCR language available";

// The words recognised in an image file, in reading order; an image without
// text gives an empty list.
common::Result<std::vector<OcrWord>> ocr_image(std::span<const std::uint8_t> image_file);

// Recognised text as it reaches an element list: words grouped into rows and
// phrases (image pixels).
struct OcrPhrase {
  std::string text;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
  friend bool operator==(const OcrPhrase&, const OcrPhrase&) = default;
};

// Drops blank words, groups the rest into rows by their top edges and merges
// neighbours of a row whose gap is smaller than 0.6 of the word's height.
std::vector<OcrPhrase> merge_ocr_phrases(std::vector<OcrWord> words);

// Phrases as actionable "text" elements with source "ocr", moved from image
// pixels to the screen by the window's position; long texts shortened as
// element names are.
std::vector<UiElement> ocr_phrase_elements(std::vector<OcrPhrase> phrases, const ScreenRect& window_rect);

}  // namespace desktop
