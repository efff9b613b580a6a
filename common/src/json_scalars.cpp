// The reader's scalars: strings (escapes, surrogate pairs, UTF-8 checks),
// numbers (integer or float) and the literals true, false and null.
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "common/hex.h"
#include "common/text.h"
#include "json_internal.h"
#include "json_plain_run.h"

namespace common::json {
namespace {

// The length of the well-formed UTF-8 sequence of two to four bytes at t[at],
// or 0 with `bad` set to the offset of the first byte that breaks it
// (t.size() when the text ends inside it).
std::size_t utf8_sequence(std::string_view t, std::size_t at, std::size_t& bad) {
  const auto b0 = static_cast<unsigned char>(t[at]);
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;       // no overlong forms
    if (b0 == 0xED) hi = 0x9F;       // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;       // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;       // nothing beyond U+10FFFF
  } else {
    bad = at;
    return 0;
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (at + i >= t.size()) {
      bad = t.size();
      return 0;
    }
    const auto b = static_cast<unsigned char>(t[at + i]);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) {
      bad = at + i;
      return 0;
    }
  }
  return len;
}

// Whether a number whose double conversion left the range is at least 1 in
// magnitude (it overflowed) rather than below the smallest subnormal.
bool magnitude_at_least_one(std::string_view num) {
  if (!num.empty() && num.front() == '-') num.remove_prefix(1);
  std::int64_t exp = 0;
  const std::size_t e = num.find_first_of("eE");
  if (e != std::string_view::npos) {
    std::string_view digits = num.substr(e + 1);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
      negative = digits.front() == '-';
      digits.remove_prefix(1);
    }
    for (char c : digits) {
      if (exp < 1'000'000'000'000) exp = exp * 10 + (c - '0');  // saturates far beyond any double
    }
    if (negative) exp = -exp;
    num = num.substr(0, e);
  }
  const std::size_t dot = num.find('.');
  const std::string_view whole = num.substr(0, dot);
  const std::string_view frac = dot == std::string_view::npos ? std::string_view() : num.substr(dot + 1);
  std::int64_t lead;  // decimal power of the leading non-zero digit
  if (const std::size_t nz = whole.find_first_not_of('0'); nz != std::string_view::npos) {
    lead = static_cast<std::int64_t>(whole.size() - nz - 1);
  } else if (const std::size_t fz = frac.find_first_not_of('0'); fz != std::string_view::npos) {
    lead = -static_cast<std::int64_t>(fz) - 1;
  } else {
    return false;
  }
  return lead + exp >= 0;
}

}  // namespace

namespace {

// Reads the four hex digits of a \u escape; the "\u" is already consumed.
Result<std::uint32_t> read_hex4(Reader& r, std::string_view t, std::size_t& at) {
  if (t.size() - at < 4) {
    at = t.size();
    return ReaderAccess::fail_here(r, msg::kEofString);
  }
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int d = hex_digit_value(t[at]);
    ++at;
    if (d < 0) return ReaderAccess::fail_here(r, msg::kInvalidEscape);
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return v;
}

}  // namespace

namespace {

// Where a string that is only checked goes: nowhere.
struct Discard {
  void append(std::string_view) {}
  Discard& operator+=(char) { return *this; }
  Discard& operator+=(std::string_view) { return *this; }
};

}  // namespace

Status ReaderAccess::read_string(Reader& r, std::string& out) { return scan_string(r, out); }

template <typename Out>
Status ReaderAccess::scan_string(Reader& r, Out& out) {
  const std::string_view t = r.text_;
  std::size_t& at = r.at_;
  ++at;  // the opening quotation mark
  for (;;) {
    const std::size_t start = at;
    at = skip_plain_words(t, at, true);
    while (at < t.size()) {
      const auto c = static_cast<unsigned char>(t[at]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++at;
    }
    out.append(t.substr(start, at - start));
    if (at >= t.size()) return fail_here(r, msg::kEofString);
    const auto c = static_cast<unsigned char>(t[at]);
    if (c == '"') {
      ++at;
      return ok_status();
    }
    if (c < 0x20) return fail_at_next(r, msg::kControlCharacter);
    if (c >= 0x80) {
      std::size_t bad = 0;
      const std::size_t len = utf8_sequence(t, at, bad);
      if (len == 0) {
        at = bad;
        if (bad >= t.size()) return fail_here(r, msg::kEofString);
        return fail_at_next(r, msg::kInvalidCodePoint);
      }
      out.append(t.substr(at, len));
      at += len;
      continue;
    }
    // A backslash escape.
    ++at;
    if (at >= t.size()) return fail_here(r, msg::kEofString);
    const char e = t[at++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto first = read_hex4(r, t, at);
        if (!first.ok()) return first.error();
        char16_t units[2] = {static_cast<char16_t>(*first), 0};
        std::size_t count = 1;
        if (units[0] >= 0xDC00 && units[0] <= 0xDFFF) return fail_here(r, msg::kLoneSurrogate);
        if (units[0] >= 0xD800 && units[0] <= 0xDBFF) {
          // A leading surrogate must be followed by the \u escape of a trailing one.
          for (const char want : {'\\', 'u'}) {
            if (at >= t.size()) return fail_here(r, msg::kEofString);
            if (t[at] != want) return fail_at_next(r, msg::kUnexpectedEndOfHexEscape);
            ++at;
          }
          auto second = read_hex4(r, t, at);
          if (!second.ok()) return second.error();
          if (*second < 0xDC00 || *second > 0xDFFF) return fail_here(r, msg::kLoneSurrogate);
          units[1] = static_cast<char16_t>(*second);
          count = 2;
        }
        out += utf16_to_utf8(std::u16string_view(units, count));
        break;
      }
      default:
        return fail_here(r, msg::kInvalidEscape);
    }
  }
}

namespace {

Status read_literal(Reader& r, std::string_view t, std::size_t& at, std::string_view word) {
  ++at;  // the first letter, already seen
  for (const char want : word.substr(1)) {
    if (at >= t.size()) return ReaderAccess::fail_here(r, msg::kEofValue);
    if (t[at] != want) return ReaderAccess::fail_at_next(r, msg::kExpectedIdent);
    ++at;
  }
  return ok_status();
}

// Consumes one or more digits; the first must be there.
Status read_digits(Reader& r, std::string_view t, std::size_t& at) {
  if (at >= t.size()) return ReaderAccess::fail_here(r, msg::kEofValue);
  if (!is_digit(t[at])) return ReaderAccess::fail_at_next(r, msg::kInvalidNumber);
  while (at < t.size() && is_digit(t[at])) ++at;
  return ok_status();
}

Result<Value> read_number(Reader& r, std::string_view t, std::size_t& at) {
  const std::size_t start = at;
  const bool negative = t[at] == '-';
  if (negative) ++at;
  if (at < t.size() && t[at] == '0') {
    ++at;
    if (at < t.size() && is_digit(t[at])) return ReaderAccess::fail_at_next(r, msg::kInvalidNumber);
  } else if (auto s = read_digits(r, t, at); !s.ok()) {
    return s.error();
  }
  bool integral = true;
  if (at < t.size() && t[at] == '.') {
    integral = false;
    ++at;
    if (auto s = read_digits(r, t, at); !s.ok()) return s.error();
  }
  if (at < t.size() && (t[at] == 'e' || t[at] == 'E')) {
    integral = false;
    ++at;
    if (at < t.size() && (t[at] == '+' || t[at] == '-')) ++at;
    if (auto s = read_digits(r, t, at); !s.ok()) return s.error();
  }
  const std::string_view num = t.substr(start, at - start);
  const char* first = num.data();
  const char* last = num.data() + num.size();
  if (integral) {
    // Integers beyond 64 bits, and -0, fall through to a float.
    if (negative) {
      std::int64_t i = 0;
      const auto [p, ec] = std::from_chars(first, last, i);
      if (ec == std::errc() && p == last && i != 0) return Value(i);
    } else {
      std::uint64_t u = 0;
      const auto [p, ec] = std::from_chars(first, last, u);
      if (ec == std::errc() && p == last) return Value(u);
    }
  }
  double d = 0;
  const auto [p, ec] = std::from_chars(first, last, d);
  if (ec == std::errc::result_out_of_range) {
    if (magnitude_at_least_one(num)) return ReaderAccess::fail_here(r, msg::kNumberOutOfRange);
    return Value(negative ? -0.0 : 0.0);
  }
  if (ec != std::errc() || p != last) return ReaderAccess::fail_here(r, msg::kInvalidNumber);
  return Value(d);
}

}  // namespace

Result<Value> ReaderAccess::read_scalar(Reader& r) {
  skip_space(r);
  const std::string_view t = r.text_;
  std::size_t& at = r.at_;
  const int c = peek_byte(r);
  Status s = ok_status();
  switch (c) {
    case kEnd:
      return fail_here(r, msg::kEofValue);
    case 'n':
      if (s = read_literal(r, t, at, "null"); !s.ok()) return s.error();
      return Value(nullptr);
    case 't':
      if (s = read_literal(r, t, at, "true"); !s.ok()) return s.error();
      return Value(true);
    case 'f':
      if (s = read_literal(r, t, at, "false"); !s.ok()) return s.error();
      return Value(false);
    case '"': {
      std::string str;
      if (s = read_string(r, str); !s.ok()) return s.error();
      return Value(std::move(str));
    }
    default:
      if (c == '-' || is_digit(static_cast<char>(c))) return read_number(r, t, at);
      return fail_at_next(r, msg::kExpectedValue);
  }
}

Status ReaderAccess::skip_other_scalar(Reader& r) {
  if (r.at_ < r.text_.size() && r.text_[r.at_] == '"') {
    Discard nowhere;
    return scan_string(r, nowhere);
  }
  auto v = read_scalar(r);
  if (!v.ok()) return std::move(v).error();
  return ok_status();
}

}  // namespace common::json
