// Text helpers: UTF-8 inside the programs, UTF-16 at the Win32 boundary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// Invalid sequences (and unpaired surrogates) become U+FFFD.
std::u16string utf8_to_utf16(std::string_view s);
std::string utf16_to_utf8(std::u16string_view s);
// Replaces every invalid UTF-8 sequence with U+FFFD (lossy decoding).
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view s);

// One step of UTF-8 decoding at the start of a non-empty `s`: the scalar and
// the bytes it takes. An invalid sequence gives U+FFFD and the length of its
// longest valid-looking prefix (at least one byte), the unit that lossy
// decoding replaces.
struct Utf8Step {
  char32_t scalar;
  std::size_t length;
  bool valid;
};
Utf8Step decode_utf8_step(std::string_view s);
// Appends the UTF-8 form of a scalar value (a surrogate or a value beyond
// U+10FFFF is written as U+FFFD).
void append_utf8(std::string& out, char32_t c);

// Number of Unicode scalar values (the text is assumed to be valid UTF-8).
std::size_t count_scalars(std::string_view s);
// The first `n` scalar values of `s`.
std::string_view take_scalars(std::string_view s, std::size_t n);

// Trims characters with the Unicode White_Space property at both ends (or one).
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
bool is_unicode_white_space(char32_t c);

// ASCII-only case folding; other bytes are kept.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

// Strict decimal parsers: an optional leading "+" (and "-" for signed types),
// then one or more ASCII digits, nothing else (no whitespace), within range.
std::optional<std::uint8_t> parse_u8(std::string_view s);
std::optional<std::uint16_t> parse_u16(std::string_view s);
std::optional<std::uint32_t> parse_u32(std::string_view s);
std::optional<std::uint64_t> parse_u64(std::string_view s);
std::optional<std::int32_t> parse_i32(std::string_view s);
std::optional<std::int64_t> parse_i64(std::string_view s);

bool starts_with_ignore_ascii_case(std::string_view s, std::string_view prefix);
bool ends_with_ignore_ascii_case(std::string_view s, std::string_view suffix);

}  // namespace common
