// The list operations an observation applies while it combines its element
// sources: clipping to the window and the overlap test between sources.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <string_view>
#include <vector>

#include "desktop/screen_rect.h"
#include "desktop/ui_element.h"

namespace desktop {

// Names longer than this many Unicode scalar values are shortened to one less
// followed by "…".
inline constexpr std::size_t kMaxNameScalars = 80;

// `name` itself when it has at most 80 scalar values, else its first 79
// followed by U+2026.
std::string shorten_name(std::string name);

// Removes the zero-width and bidirectional formatting characters a tree walk
// drops (U+200B..U+200F, U+202A..U+202E, U+2066..U+2069, U+FEFF), then trims
// white space at both ends.
std::string clean_element_name(std::string_view name);

// The elements that lie on `window` and are neither structural nor a repeat
// of the element kept just before them, in their incoming order, with long
// names shortened. Dropped elements are released with their references.
std::vector<UiElement> clip_elements(const ScreenRect& window, std::vector<UiElement> elements);

// True when an element of `list` no more than six times the candidate's area
// contains the candidate's centre, or has its own centre inside the candidate.
bool is_duplicate_element(const std::vector<UiElement>& list, const UiElement& candidate);

// Grows `list` by the candidates that `is_duplicate_element` does not reject,
// each tested against the list as it stands (earlier candidates included).
// It answers exactly as `is_duplicate_element` does, but indexes the list by
// place so that a window of thousands of elements is not scanned whole for
// every candidate. The list must only grow through `append_unless_duplicate`
// while the filter lives.
class DuplicateFilter {
 public:
  explicit DuplicateFilter(std::vector<UiElement>& list);
  // Appends the candidates that are not duplicates; dropped ones are
  // released with their references. Returns how many were appended.
  std::size_t append_unless_duplicate(std::vector<UiElement> candidates);

 private:
  bool is_duplicate(const UiElement& candidate) const;
  void index(std::uint32_t position);

  std::vector<UiElement>& list_;
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> cells_;
  std::vector<std::uint32_t> unplaced_;  // inverted or very large elements, always tested
};

}  // namespace desktop
