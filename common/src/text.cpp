#include "common/text.h"

#include <limits>
#include <type_traits>

namespace common {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Bounds of the second byte allowed after a lead byte; the narrow ranges rule
// out overlong forms, surrogates and values beyond U+10FFFF.
struct LeadInfo {
  std::size_t length;
  unsigned char second_lo;
  unsigned char second_hi;
};

LeadInfo lead_info(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

template <typename T>
std::optional<T> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  T value = 0;
  for (char ch : s) {
    if (ch < '0' || ch > '9') return std::nullopt;
    T digit = static_cast<T>(ch - '0');
    if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::nullopt;
    value = static_cast<T>(value * 10 + digit);
  }
  return value;
}

template <typename T>
std::optional<T> parse_signed(std::string_view s) {
  using U = std::make_unsigned_t<T>;
  bool negative = !s.empty() && s.front() == '-';
  if (negative) {
    s.remove_prefix(1);
    // "-+5" is not a number.
    if (!s.empty() && s.front() == '+') return std::nullopt;
  }
  auto magnitude = parse_unsigned<U>(s);
  if (!magnitude) return std::nullopt;
  constexpr U kMaxPositive = static_cast<U>(std::numeric_limits<T>::max());
  if (negative) {
    if (*magnitude > kMaxPositive + 1) return std::nullopt;
    // Two's complement negation of the magnitude, done in unsigned arithmetic
    // so that the minimum value does not overflow.
    return static_cast<T>(static_cast<U>(U{0} - *magnitude));
  }
  if (*magnitude > kMaxPositive) return std::nullopt;
  return static_cast<T>(*magnitude);
}

char ascii_lower_char(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char ascii_upper_char(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The scalar that ends just before `end`, assuming valid UTF-8.
std::size_t last_scalar_start(std::string_view s, std::size_t end) {
  std::size_t i = end - 1;
  while (i > 0 && is_continuation(static_cast<unsigned char>(s[i]))) --i;
  return i;
}

}  // namespace

Utf8Step decode_utf8_step(std::string_view s) {
  auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1, true};
  LeadInfo info = lead_info(b0);
  if (info.length == 0) return {kReplacement, 1, false};
  char32_t cp = b0 & (0xFF >> (info.length + 1));
  for (std::size_t k = 1; k < info.length; ++k) {
    if (k >= s.size()) return {kReplacement, k, false};
    auto b = static_cast<unsigned char>(s[k]);
    unsigned char lo = k == 1 ? info.second_lo : 0x80;
    unsigned char hi = k == 1 ? info.second_hi : 0xBF;
    if (b < lo || b > hi) return {kReplacement, k, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, info.length, true};
}

void append_utf8(std::string& out, char32_t c) {
  if (is_surrogate(c) || c > 0x10FFFF) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  while (!s.empty()) {
    Utf8Step step = decode_utf8_step(s);
    s.remove_prefix(step.length);
    if (step.scalar < 0x10000) {
      out += static_cast<char16_t>(step.scalar);
    } else {
      char32_t v = step.scalar - 0x10000;
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    }
  }
  return out;
}

std::string utf16_to_utf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    append_utf8(out, c);  // a lone surrogate becomes U+FFFD here
  }
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    Utf8Step step = decode_utf8_step(bytes);
    if (step.valid) {
      out.append(bytes.substr(0, step.length));
    } else {
      append_utf8(out, kReplacement);
    }
    bytes.remove_prefix(step.length);
  }
  return out;
}

bool is_valid_utf8(std::string_view s) {
  while (!s.empty()) {
    Utf8Step step = decode_utf8_step(s);
    if (!step.valid) return false;
    s.remove_prefix(step.length);
  }
  return true;
}

std::size_t count_scalars(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) {
    if (!is_continuation(static_cast<unsigned char>(c))) ++n;
  }
  return n;
}

std::string_view take_scalars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (; i < s.size(); ++i) {
    if (!is_continuation(static_cast<unsigned char>(s[i]))) {
      if (n == 0) break;
      --n;
    }
  }
  return s.substr(0, i);
}

bool is_unicode_white_space(char32_t c) {
  switch (c) {
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return (c >= 0x0009 && c <= 0x000D) || (c >= 0x2000 && c <= 0x200A);
  }
}

std::string_view trim_start(std::string_view s) {
  while (!s.empty()) {
    Utf8Step step = decode_utf8_step(s);
    if (!step.valid || !is_unicode_white_space(step.scalar)) break;
    s.remove_prefix(step.length);
  }
  return s;
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty()) {
    std::size_t start = last_scalar_start(s, s.size());
    Utf8Step step = decode_utf8_step(s.substr(start));
    if (!step.valid || start + step.length != s.size() || !is_unicode_white_space(step.scalar)) break;
    s.remove_suffix(step.length);
  }
  return s;
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower_char(c);
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper_char(c);
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
  }
  return true;
}

bool starts_with_ignore_ascii_case(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equals_ignore_ascii_case(s.substr(0, prefix.size()), prefix);
}

bool ends_with_ignore_ascii_case(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && equals_ignore_ascii_case(s.substr(s.size() - suffix.size()), suffix);
}

std::optional<std::uint8_t> parse_u8(std::string_view s) { return parse_unsigned<std::uint8_t>(s); }
std::optional<std::uint16_t> parse_u16(std::string_view s) { return parse_unsigned<std::uint16_t>(s); }
std::optional<std::uint32_t> parse_u32(std::string_view s) { return parse_unsigned<std::uint32_t>(s); }
std::optional<std::uint64_t> parse_u64(std::string_view s) { return parse_unsigned<std::uint64_t>(s); }
std::optional<std::int32_t> parse_i32(std::string_view s) { return parse_signed<std::int32_t>(s); }
std::optional<std::int64_t> parse_i64(std::string_view s) { return parse_signed<std::int64_t>(s); }

}  // namespace common
