#include "common/text.h"
#include "desktop/ocr.h"
#include "platform/ocr.h"

namespace desktop {

common::Result<std::vector<OcrWord>> ocr_image(std::span<const std::uint8_t> image_file) {
  auto bitmap = platform::ocr_decode_image(image_file);
  if (!bitmap) return std::move(bitmap).error();
  auto engine = platform::ocr_engine_for_user_languages();
  if (!engine) return common::wrap_error(std::string(kNoOcrLanguage), std::move(engine).error());
  if (!engine->has_value()) return common::make_error(std::string(kNoOcrLanguage));
  auto lines = platform::ocr_recognize(**engine, *bitmap);
  if (!lines) return std::move(lines).error();
  std::vector<OcrWord> words;
  for (const platform::OcrEngineLine& line : *lines) {
    for (const platform::OcrEngineWord& word : line.words) {
      const std::string_view text = common::trim(word.text);
      if (text.empty()) continue;
      words.push_back(OcrWord{std::string(text), ocr_box_value(word.x), ocr_box_value(word.y),
                              ocr_box_value(word.width), ocr_box_value(word.height)});
    }
  }
  return words;
}

}  // namespace desktop
