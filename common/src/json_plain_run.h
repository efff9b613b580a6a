// Strings in requests can be 64 KiB of plain text. Both the reader and the
// writer look for the few bytes that need care eight bytes at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace common::json {

// Whether any of the eight bytes of `w` is a quotation mark, a backslash or
// below 0x20, or, when `non_ascii_counts`, from 0x80 up. Exact, no false hits.
inline bool word_needs_care(std::uint64_t w, bool non_ascii_counts) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t x) { return ((x - kOnes) & ~x & kHighs) != 0; };
  if (non_ascii_counts && (w & kHighs) != 0) return true;
  const bool below_space = ((w - kOnes * 0x20) & ~w & kHighs) != 0;
  return below_space || has_zero(w ^ (kOnes * '"')) || has_zero(w ^ (kOnes * '\\'));
}

// The first position from `at` whose word of eight may hold a byte that needs
// care; the bytes before it are plain. Fewer than eight left: `at` as it is
// once it reaches them.
inline std::size_t skip_plain_words(std::string_view s, std::size_t at, bool non_ascii_counts) {
  while (at + 8 <= s.size()) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + at, 8);
    if (word_needs_care(w, non_ascii_counts)) break;
    at += 8;
  }
  return at;
}

}  // namespace common::json
