#include "desktop/overlay_frame.h"

#include <algorithm>
#include <cmath>

namespace desktop {
namespace {

struct Colour {
  float red, green, blue;
};
constexpr Colour kRingColour{29.0f, 158.0f, 117.0f};
constexpr Colour kMarkColour{15.0f, 110.0f, 86.0f};
constexpr float kCentre = 48.0f;

std::uint8_t to_byte(float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); }

void blend(std::span<std::uint8_t> px, int c, int r, Colour colour, float alpha) {
  if (c < 0 || c >= kOverlaySide || r < 0 || r >= kOverlaySide) return;
  float a = std::clamp(alpha, 0.0f, 1.0f);
  if (a <= 0.0f) return;
  std::uint8_t* p = &px[static_cast<std::size_t>((r * kOverlaySide + c) * 4)];
  float keep = 1.0f - a;
  p[0] = to_byte(static_cast<float>(p[0]) * keep + colour.blue * a);
  p[1] = to_byte(static_cast<float>(p[1]) * keep + colour.green * a);
  p[2] = to_byte(static_cast<float>(p[2]) * keep + colour.red * a);
  p[3] = to_byte(static_cast<float>(p[3]) * keep + 255.0f * a);
}

float distance_from_centre(int c, int r) {
  float dx = static_cast<float>(c) - kCentre;
  float dy = static_cast<float>(r) - kCentre;
  return std::sqrt(dx * dx + dy * dy);
}

void draw_ring(std::span<std::uint8_t> px, float radius, float width, float opacity) {
  for (int r = 0; r < kOverlaySide; ++r) {
    for (int c = 0; c < kOverlaySide; ++c) {
      float coverage = std::clamp(width / 2.0f - std::fabs(distance_from_centre(c, r) - radius) + 0.5f, 0.0f, 1.0f);
      if (coverage > 0.0f) blend(px, c, r, kRingColour, coverage * opacity);
    }
  }
}

void draw_dot(std::span<std::uint8_t> px) {
  for (int r = 0; r < kOverlaySide; ++r) {
    for (int c = 0; c < kOverlaySide; ++c) {
      float coverage = std::clamp(3.6f - distance_from_centre(c, r) + 0.5f, 0.0f, 1.0f);
      if (coverage > 0.0f) blend(px, c, r, kMarkColour, coverage);
    }
  }
}

void fill_rect(std::span<std::uint8_t> px, float x0, float y0, float x1, float y1) {
  for (int r = 0; r < kOverlaySide; ++r) {
    for (int c = 0; c < kOverlaySide; ++c) {
      float fc = static_cast<float>(c);
      float fr = static_cast<float>(r);
      if (x0 <= fc && fc <= x1 && y0 <= fr && fr <= y1) blend(px, c, r, kMarkColour, 1.0f);
    }
  }
}

}  // namespace

void render_overlay_frame(std::span<std::uint8_t> pixels, std::uint8_t effect, float t) {
  if (pixels.size() < static_cast<std::size_t>(kOverlaySide * kOverlaySide * 4)) return;
  std::fill(pixels.begin(), pixels.end(), std::uint8_t{0});
  draw_ring(pixels, 12.0f, 2.4f, 0.85f);
  if (effect == kOverlayRest) {
    draw_dot(pixels);
  } else if (effect == kOverlayClick) {
    draw_dot(pixels);
    draw_ring(pixels, 12.0f + 22.0f * t, 2.0f, (1.0f - t) * 0.55f);
  } else {
    fill_rect(pixels, 47.2f, 41.0f, 48.8f, 55.0f);
    fill_rect(pixels, 45.0f, 40.5f, 51.0f, 42.0f);
    fill_rect(pixels, 45.0f, 54.0f, 51.0f, 55.5f);
    draw_ring(pixels, 12.0f + 8.0f * t, 1.8f, (1.0f - t) * 0.4f);
  }
}

float overlay_pulse_parameter(std::uint32_t pulse_count) {
  return (std::sin(static_cast<float>(pulse_count) * 0.1f) * 0.5f + 0.5f) * 0.6f;
}

}  // namespace desktop
