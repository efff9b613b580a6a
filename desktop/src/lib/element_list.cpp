#include "desktop/element_list.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "common/text.h"
#include "desktop/element_roles.h"

namespace desktop {

namespace {

bool is_removed_format_char(char32_t c) {
  return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
         c == 0xFEFF;
}

bool touches(const ScreenRect& e, const ScreenRect& win) {
  const std::int64_t ex = e.x, ey = e.y, ew = e.w, eh = e.h;
  const std::int64_t wx = win.x, wy = win.y, ww = win.w, wh = win.h;
  return ey <= wy + wh && ey + eh >= wy && ex <= wx + ww && ex + ew >= wx;
}

bool same_place(const ScreenRect& a, const ScreenRect& b) { return a == b; }

// Centre with halves truncated toward zero; 64-bit so extreme rectangles do
// not overflow.
struct Point64 {
  std::int64_t x;
  std::int64_t y;
};
Point64 centre(const ScreenRect& r) {
  return {static_cast<std::int64_t>(r.x) + r.w / 2, static_cast<std::int64_t>(r.y) + r.h / 2};
}

std::int64_t area_at_least_one(const ScreenRect& r) {
  return static_cast<std::int64_t>(std::max(r.w, 1)) * static_cast<std::int64_t>(std::max(r.h, 1));
}

bool contains(const ScreenRect& r, const Point64& p) {
  const std::int64_t x = r.x, y = r.y;
  return x <= p.x && p.x <= x + r.w && y <= p.y && p.y <= y + r.h;
}

// The duplicate rule for one candidate against one listed element.
class Candidate {
 public:
  explicit Candidate(const ScreenRect& r) : rect_(r), area_(area_at_least_one(r)), centre_(centre(r)) {}
  bool covered_by(const ScreenRect& e) const {
    // 128-bit: six times the largest possible area does not fit in 64 bits.
    if (static_cast<__int128>(area_at_least_one(e)) > static_cast<__int128>(area_) * 6) return false;
    return contains(e, centre_) || contains(rect_, centre(e));
  }

 private:
  ScreenRect rect_;
  std::int64_t area_;
  Point64 centre_;
};

}  // namespace

std::string shorten_name(std::string name) {
  // Every scalar takes at least one byte: a short text needs no count.
  if (name.size() <= kMaxNameScalars || common::count_scalars(name) <= kMaxNameScalars) return name;
  std::string out(common::take_scalars(name, kMaxNameScalars - 1));
  out += "\xE2\x80\xA6";
  return out;
}

std::string clean_element_name(std::string_view name) {
  std::string kept;
  kept.reserve(name.size());
  std::size_t i = 0;
  while (i < name.size()) {
    const auto b = static_cast<unsigned char>(name[i]);
    if (b < 0x80) {
      kept.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const common::Utf8Step step = common::decode_utf8_step(name.substr(i));
    if (!(step.valid && is_removed_format_char(step.scalar))) kept.append(name.substr(i, step.length));
    i += step.length;
  }
  return std::string(common::trim(kept));
}

std::vector<UiElement> clip_elements(const ScreenRect& window, std::vector<UiElement> elements) {
  std::vector<UiElement> kept;
  kept.reserve(elements.size());
  for (UiElement& e : elements) {
    if (!touches(e.rect, window)) continue;
    if (e.rect.x < -5000 || e.rect.y < -5000) continue;
    if (e.rect.w < 3 || e.rect.h < 3) continue;
    if (is_structural_role(e.role)) continue;
    if (!kept.empty()) {
      const UiElement& last = kept.back();
      if (last.role == e.role && last.name == e.name && same_place(last.rect, e.rect)) continue;
    }
    e.name = shorten_name(std::move(e.name));
    if (e.role == "text" && !kept.empty() && kept.back().name == e.name) continue;
    kept.push_back(std::move(e));
  }
  return kept;
}

bool is_duplicate_element(const std::vector<UiElement>& list, const UiElement& candidate) {
  const Candidate c(candidate.rect);
  for (const UiElement& e : list) {
    if (c.covered_by(e.rect)) return true;
  }
  return false;
}

// Cells of 64 by 64 pixels. An element with a non-negative size is indexed in
// every cell its closed rectangle touches. Either test of the duplicate rule
// puts one point inside both rectangles (the candidate's centre lies in the
// candidate, an element's centre in the element), so, for a candidate with a
// non-negative size, every element that can make it a duplicate shares a cell
// with it. Inverted and very large elements are tested always; an inverted or
// very large candidate is tested against the whole list.
namespace {

constexpr int kCellShift = 6;
constexpr std::int64_t kMaxIndexedCells = 256;

struct CellRange {
  std::int64_t x0, y0, x1, y1;
  std::int64_t count() const { return (x1 - x0 + 1) * (y1 - y0 + 1); }
};

std::optional<CellRange> cell_range(const ScreenRect& r) {
  if (r.w < 0 || r.h < 0) return std::nullopt;
  const std::int64_t x = r.x, y = r.y;
  CellRange range{x >> kCellShift, y >> kCellShift, (x + r.w) >> kCellShift, (y + r.h) >> kCellShift};
  if (range.count() > kMaxIndexedCells) return std::nullopt;
  return range;
}

std::uint64_t cell_key(std::int64_t cx, std::int64_t cy) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(cx)) << 32) | static_cast<std::uint32_t>(cy);
}

}  // namespace

DuplicateFilter::DuplicateFilter(std::vector<UiElement>& list) : list_(list) {
  for (std::size_t i = 0; i < list_.size(); ++i) index(static_cast<std::uint32_t>(i));
}

void DuplicateFilter::index(std::uint32_t position) {
  const std::optional<CellRange> range = cell_range(list_[position].rect);
  if (!range) {
    unplaced_.push_back(position);
    return;
  }
  for (std::int64_t cx = range->x0; cx <= range->x1; ++cx) {
    for (std::int64_t cy = range->y0; cy <= range->y1; ++cy) cells_[cell_key(cx, cy)].push_back(position);
  }
}

bool DuplicateFilter::is_duplicate(const UiElement& candidate) const {
  const std::optional<CellRange> range = cell_range(candidate.rect);
  if (!range) return is_duplicate_element(list_, candidate);
  const Candidate c(candidate.rect);
  for (std::uint32_t i : unplaced_) {
    if (c.covered_by(list_[i].rect)) return true;
  }
  for (std::int64_t cx = range->x0; cx <= range->x1; ++cx) {
    for (std::int64_t cy = range->y0; cy <= range->y1; ++cy) {
      const auto cell = cells_.find(cell_key(cx, cy));
      if (cell == cells_.end()) continue;
      for (std::uint32_t i : cell->second) {
        if (c.covered_by(list_[i].rect)) return true;
      }
    }
  }
  return false;
}

std::size_t DuplicateFilter::append_unless_duplicate(std::vector<UiElement> candidates) {
  std::size_t appended = 0;
  for (UiElement& e : candidates) {
    if (is_duplicate(e)) continue;
    list_.push_back(std::move(e));
    index(static_cast<std::uint32_t>(list_.size() - 1));
    ++appended;
  }
  return appended;
}

}  // namespace desktop
