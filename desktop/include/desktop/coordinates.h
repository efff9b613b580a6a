// Screen coordinates read from act values, and the arithmetic on them. Every
// sum, difference and product is formed in 64 bits and wrapped to 32 bits on
// purpose, so that any value a caller sends gives a defined point.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace desktop {

struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// Two's complement wrap of a 64-bit value to 32 bits.
constexpr std::int32_t wrap32(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

// The centre of a rectangle: (x + w / 2, y + h / 2), halves truncated toward zero.
constexpr ScreenPoint rect_centre(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  return {wrap32(std::int64_t{x} + w / 2), wrap32(std::int64_t{y} + h / 2)};
}

// The comma-separated pieces of a text, taken one at a time.
class CommaPieces {
 public:
  explicit CommaPieces(std::string_view text) : rest_(text) {}
  std::optional<std::string_view> next();

 private:
  std::string_view rest_;
  bool done_ = false;
};

// The next piece, trimmed of white space, as a signed 32-bit decimal number;
// a piece that does not read (or overflows) is 0; no piece left is nothing.
std::optional<std::int32_t> parse_coordinate(CommaPieces& pieces);

// Two numbers separated by a comma; a missing or unreadable one is 0, later
// pieces are ignored.
ScreenPoint parse_point(std::string_view text);

// The wheel notch count of a scroll value: the whole value as a signed 32-bit
// number, nothing trimmed; anything else is three notches toward the user.
std::int32_t parse_scroll_notches(std::string_view value);

// The wheel data of a notch count: 120 per notch, wrapped to 32 bits.
constexpr std::int32_t wheel_delta(std::int32_t notches) { return wrap32(std::int64_t{notches} * 120); }

// The cursor position after step i (1 to 10) of a drag from `start` by (dx, dy):
// each product i * d wraps to 32 bits and is divided by 10 truncating toward
// zero, so the last step lands exactly on start + offset (wrapped).
constexpr ScreenPoint drag_step(ScreenPoint start, std::int32_t dx, std::int32_t dy, int i) {
  return {wrap32(std::int64_t{start.x} + wrap32(std::int64_t{i} * dx) / 10),
          wrap32(std::int64_t{start.y} + wrap32(std::int64_t{i} * dy) / 10)};
}

}  // namespace desktop
