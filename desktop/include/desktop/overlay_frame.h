// One frame of the cursor overlay: a 96 x 96 top-down BGRA image with colours
// premultiplied by alpha, as a layered window with per-pixel alpha expects.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace desktop {

inline constexpr int kOverlaySide = 96;
using OverlayPixels = std::array<std::uint8_t, kOverlaySide * kOverlaySide * 4>;

// Overlay animations.
inline constexpr std::uint8_t kOverlayRest = 0;
inline constexpr std::uint8_t kOverlayClick = 1;
inline constexpr std::uint8_t kOverlayTyping = 2;  // any other non-zero value draws the same

// Clears the image and draws the frame for `effect` at animation parameter t
// (0 to 1): the ring and, at rest, the dot; for a click the dot and an outer
// ring growing with t; for typing the caret and a small growing ring.
// `pixels` holds kOverlaySide * kOverlaySide * 4 bytes.
void render_overlay_frame(std::span<std::uint8_t> pixels, std::uint8_t effect, float t);

// The animation parameter of the idle pulse after `pulse_count` idle frames.
float overlay_pulse_parameter(std::uint32_t pulse_count);

}  // namespace desktop
