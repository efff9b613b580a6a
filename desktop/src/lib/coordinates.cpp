#include "desktop/coordinates.h"

#include "common/text.h"

namespace desktop {

std::optional<std::string_view> CommaPieces::next() {
  if (done_) return std::nullopt;
  std::size_t comma = rest_.find(',');
  if (comma == std::string_view::npos) {
    done_ = true;
    return rest_;
  }
  std::string_view piece = rest_.substr(0, comma);
  rest_.remove_prefix(comma + 1);
  return piece;
}

std::optional<std::int32_t> parse_coordinate(CommaPieces& pieces) {
  std::optional<std::string_view> piece = pieces.next();
  if (!piece) return std::nullopt;
  return common::parse_i32(common::trim(*piece)).value_or(0);
}

ScreenPoint parse_point(std::string_view text) {
  CommaPieces pieces(text);
  std::int32_t x = parse_coordinate(pieces).value_or(0);
  std::int32_t y = parse_coordinate(pieces).value_or(0);
  return {x, y};
}

std::int32_t parse_scroll_notches(std::string_view value) { return common::parse_i32(value).value_or(-3); }

}  // namespace desktop
