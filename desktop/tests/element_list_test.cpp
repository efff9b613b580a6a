#include "desktop/element_list.h"

#include <gtest/gtest.h>

#include <string>

namespace desktop {
namespace {

UiElement el(std::string role, std::string name, ScreenRect r) {
  return UiElement{std::move(name), std::move(role), "uia", r, false, std::nullopt};
}

std::vector<std::string> names(const std::vector<UiElement>& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.name);
  return out;
}

std::string repeat(const char* s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const ScreenRect kWindow{100, 100, 400, 300};

TEST(ClipElements, KeepsOnlyElementsTouchingTheWindow) {
  std::vector<UiElement> in;
  in.push_back(el("button", "inside", {150, 150, 20, 10}));
  in.push_back(el("button", "touches right edge", {500, 150, 20, 10}));
  in.push_back(el("button", "touches bottom edge", {150, 400, 20, 10}));
  in.push_back(el("button", "touches top-left corner", {90, 90, 10, 10}));
  in.push_back(el("button", "right of window", {501, 150, 20, 10}));
  in.push_back(el("button", "above window", {150, 80, 20, 19}));
  in.push_back(el("button", "below window", {150, 401, 20, 10}));
  in.push_back(el("button", "left of window", {80, 150, 19, 10}));
  EXPECT_EQ(names(clip_elements(kWindow, std::move(in))),
            (std::vector<std::string>{"inside", "touches right edge", "touches bottom edge", "touches top-left corner"}));
}

TEST(ClipElements, FarNegativeSmallAndStructuralElementsAreDropped) {
  const ScreenRect wide{-6000, -6000, 7000, 7000};
  std::vector<UiElement> in;
  in.push_back(el("button", "x -5001", {-5001, 0, 20, 10}));
  in.push_back(el("button", "x -5000", {-5000, 0, 20, 10}));
  in.push_back(el("button", "y -5001", {0, -5001, 20, 10}));
  in.push_back(el("button", "2 high", {0, 0, 20, 2}));
  in.push_back(el("button", "2 wide", {0, 0, 2, 20}));
  in.push_back(el("button", "3 by 3", {10, 10, 3, 3}));
  for (const char* role : {"window", "titlebar", "pane", "document", "group", "image", "separator", "menubar",
                           "toolbar", "menu"}) {
    in.push_back(el(role, role, {20, 20, 30, 30}));
  }
  in.push_back(el("custom", "custom", {20, 20, 30, 30}));
  EXPECT_EQ(names(clip_elements(wide, std::move(in))),
            (std::vector<std::string>{"x -5000", "3 by 3", "custom"}));
}

TEST(ClipElements, ZeroWindowKeepsOnlyElementsTouchingTheOrigin) {
  std::vector<UiElement> in;
  in.push_back(el("button", "covers origin", {-10, -10, 20, 20}));
  in.push_back(el("button", "ends at origin", {-10, -10, 10, 10}));
  in.push_back(el("button", "elsewhere", {1, 1, 20, 20}));
  EXPECT_EQ(names(clip_elements({}, std::move(in))),
            (std::vector<std::string>{"covers origin", "ends at origin"}));
}

TEST(ClipElements, LongNamesAreShortenedToEightyCharacters) {
  std::vector<UiElement> in;
  in.push_back(el("button", repeat("a", 80), {150, 150, 20, 10}));
  in.push_back(el("button", repeat("b", 81), {150, 150, 20, 10}));
  in.push_back(el("button", repeat("\xC3\xA9", 81), {150, 150, 20, 10}));  // 81 two-byte characters
  auto out = clip_elements(kWindow, std::move(in));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].name, repeat("a", 80));
  EXPECT_EQ(out[1].name, repeat("b", 79) + "\xE2\x80\xA6");
  EXPECT_EQ(out[2].name, repeat("\xC3\xA9", 79) + "\xE2\x80\xA6");
}

TEST(ClipElements, RepeatOfTheElementKeptLastIsDropped) {
  const ScreenRect r{150, 150, 20, 10};
  std::vector<UiElement> in;
  in.push_back(el("button", "OK", r));
  in.push_back(el("button", "OK", r));                   // repeat: dropped
  in.push_back(el("button", "OK", {151, 150, 20, 10}));  // moved: kept
  in.push_back(el("edit", "OK", {151, 150, 20, 10}));    // other role: kept
  in.push_back(el("button", repeat("n", 90), r));
  in.push_back(el("button", repeat("n", 90), r));  // the kept one was shortened: not a repeat
  EXPECT_EQ(clip_elements(kWindow, std::move(in)).size(), 5u);
}

TEST(ClipElements, TextRightAfterANamesakeIsDropped) {
  std::vector<UiElement> in;
  in.push_back(el("text", "Install", {150, 150, 40, 10}));    // before the button: kept
  in.push_back(el("button", "Install", {150, 170, 40, 10}));
  in.push_back(el("text", "Install", {150, 190, 40, 10}));    // right after it: dropped
  in.push_back(el("text", "Cancel", {150, 210, 40, 10}));
  auto out = clip_elements(kWindow, std::move(in));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].role, "text");
  EXPECT_EQ(out[1].role, "button");
  EXPECT_EQ(out[2].name, "Cancel");
}

TEST(ClipElements, TextComparedAfterShortening) {
  std::vector<UiElement> in;
  in.push_back(el("button", repeat("x", 100), {150, 150, 40, 10}));
  in.push_back(el("text", repeat("x", 90), {150, 170, 40, 10}));  // shortens to the same 80 characters
  EXPECT_EQ(clip_elements(kWindow, std::move(in)).size(), 1u);
}

TEST(CleanElementName, RemovesFormattingCharactersThenTrims) {
  EXPECT_EQ(clean_element_name("\xE2\x80\x8B"), "");  // a zero-width space alone
  EXPECT_EQ(clean_element_name("  \xE2\x80\x8E" "N\xE2\x80\xAA" "e\xE2\x81\xA6" "x\xEF\xBB\xBF" "t \xE2\x80\x8F "), "Next");
  EXPECT_EQ(clean_element_name(" \xE2\x80\x8B Next"), "Next");  // the space left over is trimmed too
  EXPECT_EQ(clean_element_name("a\xE2\x80\x8A" "b"), "a\xE2\x80\x8A" "b");  // U+200A is not removed
  EXPECT_EQ(clean_element_name("a\xE2\x80\xAF" "b"), "a\xE2\x80\xAF" "b");  // nor U+202F
  EXPECT_EQ(clean_element_name("\xE2\x81\xA5\xE2\x81\xAA"), "\xE2\x81\xA5\xE2\x81\xAA");  // U+2065, U+206A kept
}

TEST(IsDuplicateElement, CentreInsideAComparableElement) {
  std::vector<UiElement> list;
  list.push_back(el("button", "Next", {100, 100, 80, 24}));
  // The same control seen through another source.
  EXPECT_TRUE(is_duplicate_element(list, el("button", "Next", {100, 100, 80, 24})));
  // Its centre (180, 112) lies on the right edge of the list element: edges count.
  EXPECT_TRUE(is_duplicate_element(list, el("text", "x", {170, 104, 20, 16})));
  // Nowhere near.
  EXPECT_FALSE(is_duplicate_element(list, el("text", "x", {300, 300, 20, 16})));
}

TEST(IsDuplicateElement, ElementsMoreThanSixTimesLargerAreIgnored) {
  std::vector<UiElement> list;
  list.push_back(el("list", "Files", {0, 0, 300, 300}));  // 90000
  EXPECT_FALSE(is_duplicate_element(list, el("button", "small", {100, 100, 100, 100})));  // 10000 * 6 < 90000
  EXPECT_TRUE(is_duplicate_element(list, el("button", "big", {100, 100, 100, 150})));    // 15000 * 6 = 90000
}

TEST(IsDuplicateElement, ListCentreInsideTheCandidate) {
  std::vector<UiElement> list;
  list.push_back(el("text", "label", {110, 110, 10, 10}));  // centre 115,115
  // The candidate's centre (150, 150) is outside the label, the label's centre is inside the candidate.
  EXPECT_TRUE(is_duplicate_element(list, el("button", "b", {100, 100, 100, 100})));
}

TEST(IsDuplicateElement, EmptyRectanglesCountAsOnePixel) {
  std::vector<UiElement> list;
  list.push_back(el("text", "dot", {50, 50, 0, 0}));
  EXPECT_TRUE(is_duplicate_element(list, el("text", "dot", {50, 50, 0, 0})));
  // An inverted candidate: its centre (52 + -4 / 2, 50) is the dot itself.
  EXPECT_TRUE(is_duplicate_element(list, el("text", "dot", {52, 50, -4, 0})));
  EXPECT_FALSE(is_duplicate_element(list, el("text", "dot", {50, 50, -4, 0})));
  EXPECT_FALSE(is_duplicate_element({}, el("text", "dot", {50, 50, 0, 0})));
}

TEST(IsDuplicateElement, ExtremeRectanglesDoNotOverflow) {
  std::vector<UiElement> list;
  list.push_back(el("pane", "huge", {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}));
  EXPECT_FALSE(is_duplicate_element(list, el("button", "b", {0, 0, 1, 1})));
  EXPECT_TRUE(is_duplicate_element(list, el("pane", "huge", {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX})));
}

}  // namespace
}  // namespace desktop

namespace desktop {
namespace {

// The indexed filter must answer exactly as the plain rule, element by
// element, including inverted, huge and far-away rectangles.
TEST(DuplicateFilter, AgreesWithThePlainRule) {
  std::uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&seed](std::int64_t lo, std::int64_t hi) {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return lo + static_cast<std::int64_t>(seed % static_cast<std::uint64_t>(hi - lo + 1));
  };
  auto random_rect = [&]() -> ScreenRect {
    switch (next(0, 9)) {
      case 0:  // inverted
        return {static_cast<std::int32_t>(next(-100, 600)), static_cast<std::int32_t>(next(-100, 600)),
                static_cast<std::int32_t>(next(-60, 0)), static_cast<std::int32_t>(next(-60, 40))};
      case 1:  // huge
        return {static_cast<std::int32_t>(next(-3000, 0)), static_cast<std::int32_t>(next(-3000, 0)),
                static_cast<std::int32_t>(next(2000, 9000)), static_cast<std::int32_t>(next(2000, 9000))};
      case 2:  // extreme
        return {INT32_MIN + static_cast<std::int32_t>(next(0, 5)), static_cast<std::int32_t>(next(-10, 10)),
                INT32_MAX, static_cast<std::int32_t>(next(0, 50))};
      default:
        return {static_cast<std::int32_t>(next(-100, 600)), static_cast<std::int32_t>(next(-100, 600)),
                static_cast<std::int32_t>(next(0, 120)), static_cast<std::int32_t>(next(0, 60))};
    }
  };
  for (int round = 0; round < 40; ++round) {
    std::vector<UiElement> plain;
    for (int i = 0; i < 30; ++i) plain.push_back(UiElement{"", "button", "uia", random_rect(), true, std::nullopt});
    std::vector<UiElement> indexed = plain;
    DuplicateFilter filter(indexed);
    for (int i = 0; i < 60; ++i) {
      UiElement candidate{std::to_string(i), "button", "win32", random_rect(), true, std::nullopt};
      const bool duplicate = is_duplicate_element(plain, candidate);
      if (!duplicate) plain.push_back(candidate);
      EXPECT_EQ(filter.append_unless_duplicate({candidate}), duplicate ? 0u : 1u) << round << " " << i;
    }
    ASSERT_EQ(indexed.size(), plain.size());
  }
}

}  // namespace
}  // namespace desktop
