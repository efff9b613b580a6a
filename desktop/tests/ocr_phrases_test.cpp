#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "desktop/ocr.h"

namespace desktop {
namespace {

OcrWord w(const char* text, int x, int y, int wd, int h) { return OcrWord{text, x, y, wd, h}; }

TEST(OcrPhrases, MergesWhenTheGapIsBelowSixTenthsOfTheHeight) {
  auto phrases = merge_ocr_phrases({w("Install", 10, 5, 50, 20), w("now", 66, 5, 30, 20), w("later", 117, 5, 40, 20)});
  ASSERT_EQ(phrases.size(), 2u);
  EXPECT_EQ(phrases[0], (OcrPhrase{"Install now", 10, 5, 86, 20}));  // gap 6 < 12
  EXPECT_EQ(phrases[1], (OcrPhrase{"later", 117, 5, 40, 20}));        // gap 21 is not < 12
}

TEST(OcrPhrases, SinglePrecisionBoundaries) {
  struct Case {
    int gap;
    int h;
    bool merges;
  } cases[] = {
      {12, 20, false},  // 20 * 0.6f rounds to exactly 12
      {11, 20, true},
      {6, 10, false},   // exactly 6
      {3, 5, false},    // exactly 3
      {2, 5, true},
      {0, 20, true},    // touching words merge
      {-1, 20, false},  // overlapping words do not
      {0, 0, false},    // 0 > 0 is false
      {0, 1, true},     // 0.6 > 0
      {1, 1, false},
      {1, 2, true},     // 1.2 > 1
      // Single precision rounds these products up: 25 * 0.6f is 15.000001 and
      // 50 * 0.6f is 30.000002, so the gaps merge where exact or double
      // arithmetic (15 and 30) would not.
      {15, 25, true},
      {30, 50, true},
      {16, 25, false},
      {54, 90, true},
      {54, 80, false},
  };
  for (const Case& c : cases) {
    auto phrases = merge_ocr_phrases({w("a", 0, 0, 10, c.h), w("b", 10 + c.gap, 0, 10, c.h)});
    EXPECT_EQ(phrases.size() == 1, c.merges) << "gap " << c.gap << " h " << c.h;
  }
}

TEST(OcrPhrases, MergedPhraseGrowsToTheLastWordAndTallestHeight) {
  auto phrases = merge_ocr_phrases({w("a", 10, 5, 20, 10), w("b", 32, 6, 20, 30), w("c", 54, 4, 5, 12)});
  ASSERT_EQ(phrases.size(), 1u);
  EXPECT_EQ(phrases[0], (OcrPhrase{"a b c", 10, 5, 49, 30}));
}

TEST(OcrPhrases, RowsByTopEdgeWithTheWordsOwnHeight) {
  // Tops 5 apart join even for 8-pixel words (max(5, 4) = 5).
  EXPECT_EQ(merge_ocr_phrases({w("a", 0, 100, 10, 8), w("b", 200, 105, 10, 8)}).size(), 2u);
  auto same_row = merge_ocr_phrases({w("a", 0, 100, 10, 8), w("b", 12, 105, 10, 8)});
  ASSERT_EQ(same_row.size(), 1u);
  EXPECT_EQ(same_row[0].text, "a b");
  // 6 apart with 8-pixel words: separate rows, even when side by side.
  EXPECT_EQ(merge_ocr_phrases({w("a", 0, 100, 10, 8), w("b", 12, 106, 10, 8)}).size(), 2u);
  // A 40-pixel word joins a row whose first top lies 20 away; a 38-pixel word does not.
  EXPECT_EQ(merge_ocr_phrases({w("a", 0, 100, 10, 10), w("big", 11, 120, 10, 40)}).size(), 1u);
  EXPECT_EQ(merge_ocr_phrases({w("a", 0, 100, 10, 10), w("big", 11, 120, 10, 38)}).size(), 2u);
  // Odd heights halve toward zero: 41 / 2 = 20.
  EXPECT_EQ(merge_ocr_phrases({w("a", 0, 100, 10, 10), w("big", 11, 121, 10, 41)}).size(), 2u);
}

TEST(OcrPhrases, RowsCompareWithTheirFirstWordNotTheLast) {
  // y 100, 104, 108: the third is 8 from the row's first word, so it opens a new row.
  auto phrases = merge_ocr_phrases({w("a", 0, 100, 10, 8), w("b", 11, 104, 10, 8), w("c", 22, 108, 10, 8)});
  ASSERT_EQ(phrases.size(), 2u);
  EXPECT_EQ(phrases[0].text, "a b");
  EXPECT_EQ(phrases[1].text, "c");
}

TEST(OcrPhrases, StableSortsKeepTheRecognizersOrderOnTies) {
  // Same top: the row keeps recognizer order before the x sort; same x: kept as given.
  auto phrases = merge_ocr_phrases({w("second", 50, 10, 10, 10), w("first", 0, 10, 10, 10), w("tie1", 50, 10, 10, 10),
                                    w("upper", 0, 0, 10, 4)});
  ASSERT_EQ(phrases.size(), 4u);
  EXPECT_EQ(phrases[0].text, "upper");  // row of y 0 (the words of y 10 are 10 away: max(5, 5))
  EXPECT_EQ(phrases[1].text, "first");
  EXPECT_EQ(phrases[2].text, "second");
  EXPECT_EQ(phrases[3].text, "tie1");  // gap -10 from "second": a phrase of its own
}

TEST(OcrPhrases, BlankWordsAreDropped) {
  auto phrases = merge_ocr_phrases({w(" ", 0, 0, 10, 10), w("\xE2\x80\x83", 11, 0, 10, 10), w("x", 30, 0, 10, 10)});
  ASSERT_EQ(phrases.size(), 1u);
  EXPECT_EQ(phrases[0], (OcrPhrase{"x", 30, 0, 10, 10}));
  EXPECT_TRUE(merge_ocr_phrases({}).empty());
}

TEST(OcrBoxValue, TruncatesSaturatesAndZeroesNaN) {
  EXPECT_EQ(ocr_box_value(12.9f), 12);
  EXPECT_EQ(ocr_box_value(-0.5f), 0);
  EXPECT_EQ(ocr_box_value(-7.99f), -7);
  EXPECT_EQ(ocr_box_value(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(ocr_box_value(std::numeric_limits<float>::infinity()), INT32_MAX);
  EXPECT_EQ(ocr_box_value(-std::numeric_limits<float>::infinity()), INT32_MIN);
  EXPECT_EQ(ocr_box_value(3e9f), INT32_MAX);
  EXPECT_EQ(ocr_box_value(-3e9f), INT32_MIN);
  EXPECT_EQ(ocr_box_value(2147483520.0f), 2147483520);  // the largest float below 2^31
}

}  // namespace
}  // namespace desktop

namespace desktop {
namespace {

TEST(OcrPhraseElements, ScreenPlacedActionableTextWithShortNames) {
  std::vector<OcrPhrase> phrases = {{"Install now", 10, 5, 86, 20}, {std::string(81, 'z'), -3, 0, 5, 5}};
  auto elements = ocr_phrase_elements(std::move(phrases), {100, 200, 640, 480});
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_EQ(elements[0].name, "Install now");
  EXPECT_EQ(elements[0].role, "text");
  EXPECT_EQ(elements[0].source, "ocr");
  EXPECT_EQ(elements[0].rect, (ScreenRect{110, 205, 86, 20}));
  EXPECT_TRUE(elements[0].actionable);
  EXPECT_FALSE(elements[0].uia_element.has_value());
  EXPECT_EQ(elements[1].name, std::string(79, 'z') + "\xE2\x80\xA6");
  EXPECT_EQ(elements[1].rect, (ScreenRect{97, 200, 5, 5}));
}

}  // namespace
}  // namespace desktop
