// Recognised words grouped into rows and phrases. The merge test is made in
// single precision, as the recognizer's own boxes are.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "common/text.h"
#include "desktop/coordinates.h"
#include "desktop/element_list.h"
#include "desktop/ocr.h"

namespace desktop {

namespace {

// A word joins a row whose first word's top lies at most max(5, h / 2) away.
bool joins_row(const OcrWord& first_of_row, const OcrWord& word) {
  const std::int64_t distance = std::llabs(static_cast<std::int64_t>(word.y) - first_of_row.y);
  return distance <= std::max<std::int64_t>(5, word.h / 2);
}

bool merges_into(const OcrPhrase& phrase, const OcrWord& word) {
  const float gap = static_cast<float>(static_cast<std::int64_t>(word.x) -
                                       (static_cast<std::int64_t>(phrase.x) + phrase.w));
  const float reach = static_cast<float>(word.h) * 0.6f;
  return gap >= 0.0f && reach > gap;
}

}  // namespace

std::int32_t ocr_box_value(float v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<float>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (v >= static_cast<float>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(v);
}

std::vector<OcrPhrase> merge_ocr_phrases(std::vector<OcrWord> words) {
  std::erase_if(words, [](const OcrWord& w) { return common::trim(w.text).empty(); });
  std::stable_sort(words.begin(), words.end(), [](const OcrWord& a, const OcrWord& b) { return a.y < b.y; });

  std::vector<std::vector<OcrWord>> rows;
  for (OcrWord& w : words) {
    if (!rows.empty() && joins_row(rows.back().front(), w)) {
      rows.back().push_back(std::move(w));
    } else {
      rows.emplace_back().push_back(std::move(w));
    }
  }

  std::vector<OcrPhrase> phrases;
  for (std::vector<OcrWord>& row : rows) {
    std::stable_sort(row.begin(), row.end(), [](const OcrWord& a, const OcrWord& b) { return a.x < b.x; });
    bool first = true;
    for (OcrWord& w : row) {
      if (!first && merges_into(phrases.back(), w)) {
        OcrPhrase& p = phrases.back();
        p.text.push_back(' ');
        p.text += w.text;
        p.w = wrap32(static_cast<std::int64_t>(w.x) + w.w - p.x);
        p.h = std::max(p.h, w.h);
      } else {
        phrases.push_back(OcrPhrase{std::move(w.text), w.x, w.y, w.w, w.h});
      }
      first = false;
    }
  }
  return phrases;
}

std::vector<UiElement> ocr_phrase_elements(std::vector<OcrPhrase> phrases, const ScreenRect& window_rect) {
  std::vector<UiElement> elements;
  elements.reserve(phrases.size());
  for (OcrPhrase& p : phrases) {
    const ScreenRect rect{wrap32(static_cast<std::int64_t>(p.x) + window_rect.x),
                          wrap32(static_cast<std::int64_t>(p.y) + window_rect.y), p.w, p.h};
    elements.push_back(
        UiElement{shorten_name(std::move(p.text)), "text", std::string(kSourceOcr), rect, true, std::nullopt});
  }
  return elements;
}

}  // namespace desktop
