#include <gtest/gtest.h>

#include <limits>

#include "desktop/coordinates.h"

namespace desktop {
namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

TEST(Coordinates, ParseCoordinatePieces) {
  CommaPieces a("10, 20");
  EXPECT_EQ(parse_coordinate(a), 10);
  EXPECT_EQ(parse_coordinate(a), 20);
  EXPECT_EQ(parse_coordinate(a), std::nullopt);

  CommaPieces b("10,x");
  EXPECT_EQ(parse_coordinate(b), 10);
  EXPECT_EQ(parse_coordinate(b), 0);

  CommaPieces c("10");
  EXPECT_EQ(parse_coordinate(c), 10);
  EXPECT_EQ(parse_coordinate(c), std::nullopt);

  CommaPieces d("");
  EXPECT_EQ(parse_coordinate(d), 0);  // one empty piece, which does not read
  EXPECT_EQ(parse_coordinate(d), std::nullopt);

  CommaPieces e("99999999999,\xE2\x80\x83-7\xC2\xA0");  // overflow; Unicode spaces trimmed
  EXPECT_EQ(parse_coordinate(e), 0);
  EXPECT_EQ(parse_coordinate(e), -7);
}

TEST(Coordinates, ParsePoint) {
  struct Case {
    const char* text;
    ScreenPoint want;
  } cases[] = {
      {"40", {40, 0}},       {"40,-5", {40, -5}}, {" +3 , 4 ,9", {3, 4}}, {"", {0, 0}},
      {"a,b", {0, 0}},       {",7", {0, 7}},      {"2147483647,-2147483648", {kMax, kMin}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_point(c.text), c.want) << c.text;
}

TEST(Coordinates, ScrollNotches) {
  EXPECT_EQ(parse_scroll_notches(""), -3);
  EXPECT_EQ(parse_scroll_notches("5"), 5);
  EXPECT_EQ(parse_scroll_notches(" 5"), -3);
  EXPECT_EQ(parse_scroll_notches("-2"), -2);
  EXPECT_EQ(wheel_delta(-3), -360);
  EXPECT_EQ(wheel_delta(kMax), wrap32(std::int64_t{kMax} * 120));
}

TEST(Coordinates, CentreTruncatesAndWraps) {
  EXPECT_EQ(rect_centre(10, 20, 5, 5), (ScreenPoint{12, 22}));
  EXPECT_EQ(rect_centre(10, 20, -3, -3), (ScreenPoint{9, 19}));
  EXPECT_EQ(rect_centre(kMax, kMin, 4, -4), (ScreenPoint{kMin + 1, kMax - 1}));
}

TEST(Coordinates, DragStepsVisitTenPositions) {
  ScreenPoint start{100, 100};
  EXPECT_EQ(drag_step(start, 5, -5, 1), (ScreenPoint{100, 100}));
  EXPECT_EQ(drag_step(start, 5, -5, 5), (ScreenPoint{102, 98}));
  EXPECT_EQ(drag_step(start, 5, -5, 10), (ScreenPoint{105, 95}));
  // The products wrap rather than overflow: 10 * kMax wraps to -10.
  EXPECT_EQ(drag_step({0, 0}, kMax, kMin, 10), (ScreenPoint{-1, 0}));
}

}  // namespace
}  // namespace desktop
