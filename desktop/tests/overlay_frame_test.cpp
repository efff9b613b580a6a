#include <gtest/gtest.h>

#include <cmath>

#include "desktop/overlay_frame.h"

namespace desktop {
namespace {

struct Bgra {
  int b, g, r, a;
  friend bool operator==(const Bgra&, const Bgra&) = default;
};

Bgra at(const OverlayPixels& px, int c, int r) {
  const std::uint8_t* p = &px[static_cast<std::size_t>((r * kOverlaySide + c) * 4)];
  return {p[0], p[1], p[2], p[3]};
}

TEST(OverlayFrame, RestingMark) {
  OverlayPixels px;
  px.fill(0xAB);  // a frame starts from a cleared image
  render_overlay_frame(px, kOverlayRest, 0.0f);
  EXPECT_EQ(at(px, 0, 0), (Bgra{0, 0, 0, 0}));
  // The dot at the centre is fully covered in the mark colour.
  EXPECT_EQ(at(px, 48, 48), (Bgra{86, 110, 15, 255}));
  // On the ring (d = 12) coverage is 1, alpha 0.85.
  EXPECT_EQ(at(px, 60, 48), (Bgra{static_cast<int>(117 * 0.85f), static_cast<int>(158 * 0.85f),
                                  static_cast<int>(29 * 0.85f), static_cast<int>(255 * 0.85f)}));
  Bgra edge = at(px, 62, 48);  // d = 14: 1.2 - 2 + 0.5 < 0
  EXPECT_EQ(edge, (Bgra{0, 0, 0, 0}));
  Bgra soft = at(px, 61, 48);  // d = 13: 1.2 - 1 + 0.5 = 0.7
  EXPECT_EQ(soft.a, static_cast<int>(255.0f * ((2.4f / 2.0f - 1.0f + 0.5f) * 0.85f)));
  // Premultiplied: no channel exceeds alpha.
  for (std::size_t i = 0; i < px.size(); i += 4) {
    ASSERT_LE(px[i], px[i + 3]);
    ASSERT_LE(px[i + 1], px[i + 3]);
    ASSERT_LE(px[i + 2], px[i + 3]);
  }
}

TEST(OverlayFrame, ClickRippleGrowsAndFades) {
  OverlayPixels px;
  render_overlay_frame(px, kOverlayClick, 1.0f);
  // At t = 1 the outer ring sits at radius 34 with opacity 0: nothing drawn there.
  EXPECT_EQ(at(px, 82, 48).a, 0);
  render_overlay_frame(px, kOverlayClick, 0.4f);
  // Radius 12 + 8.8 = 20.8; at d = 21 coverage = 1 - 0.2 + 0.5 clamps to 1; opacity 0.6 * 0.55.
  EXPECT_EQ(at(px, 69, 48).a, static_cast<int>(255.0f * ((1.0f - 0.4f) * 0.55f)));
  EXPECT_EQ(at(px, 48, 48), (Bgra{86, 110, 15, 255}));
}

TEST(OverlayFrame, TypingCaret) {
  OverlayPixels px;
  render_overlay_frame(px, 7, 0.0f);  // unknown effects draw the typing mark
  OverlayPixels typing;
  render_overlay_frame(typing, kOverlayTyping, 0.0f);
  EXPECT_EQ(px, typing);
  Bgra mark{86, 110, 15, 255};
  EXPECT_EQ(at(px, 48, 41), mark);
  EXPECT_EQ(at(px, 48, 55), mark);
  EXPECT_EQ(at(px, 45, 41), mark);
  EXPECT_EQ(at(px, 51, 42), mark);
  EXPECT_EQ(at(px, 45, 54), mark);
  EXPECT_EQ(at(px, 51, 55), mark);
  EXPECT_EQ(at(px, 47, 48), (Bgra{0, 0, 0, 0}));  // the stem is one column wide
  EXPECT_EQ(at(px, 44, 41), (Bgra{0, 0, 0, 0}));
  EXPECT_EQ(at(px, 48, 40), (Bgra{0, 0, 0, 0}));  // no dot in the typing mark
}

TEST(OverlayFrame, PulseParameterRange) {
  EXPECT_FLOAT_EQ(overlay_pulse_parameter(0), 0.3f);
  for (std::uint32_t i = 0; i < 200; ++i) {
    float v = overlay_pulse_parameter(i);
    ASSERT_GE(v, 0.0f);
    ASSERT_LE(v, 0.6f);
  }
}

}  // namespace
}  // namespace desktop
