// Pieces of the JSON reader shared between its scalar scanner and its
// structure walker. Not part of the component's interface.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"

namespace common::json {

inline bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Error texts of the reader's own syntax faults.
namespace msg {
inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
inline constexpr std::string_view kControlCharacter =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kRecursionLimit = "recursion limit exceeded";
}  // namespace msg

struct ReaderAccess {
  static constexpr int kEnd = -1;

  static void skip_space(Reader& r) {
    while (r.at_ < r.text_.size() && is_json_space(r.text_[r.at_])) ++r.at_;
  }
  // The next byte without consuming it, or kEnd.
  static int peek_byte(const Reader& r) {
    return r.at_ < r.text_.size() ? static_cast<unsigned char>(r.text_[r.at_]) : kEnd;
  }
  // A fault found at what was read so far (running out of text, a value that
  // turned out wrong once read).
  static Error fail_here(const Reader& r, std::string_view m) { return r.error_here(m); }
  // A fault found at the next byte: it counts as read, so the position names it.
  static Error fail_at_next(Reader& r, std::string_view m) {
    if (r.at_ < r.text_.size()) ++r.at_;
    return r.error_here(m);
  }

  // Reads a string, a number, true, false or null at the current position
  // (after whitespace); arrays and objects are not scalars.
  static Result<Value> read_scalar(Reader& r);
  // The same check without the value: what read_scalar accepts, and fails as
  // it does. Inline for the common case, which needs no conversion to be
  // known good: an integer of at most 18 digits, without a leading zero, that
  // no fraction or exponent follows.
  static Status skip_scalar(Reader& r) {
    skip_space(r);
    const std::string_view t = r.text_;
    std::size_t at = r.at_;
    if (at < t.size() && t[at] == '-') ++at;
    const std::size_t digits = at;
    while (at < t.size() && is_digit(t[at]) && at - digits < 19) ++at;
    const std::size_t n = at - digits;
    const bool ends = at == t.size() || (!is_digit(t[at]) && t[at] != '.' && t[at] != 'e' && t[at] != 'E');
    if (n >= 1 && n <= 18 && (n == 1 || t[digits] != '0') && ends) {
      r.at_ = at;
      return ok_status();
    }
    return skip_other_scalar(r);
  }
  // Strings (checked, not kept) and whatever else skip_scalar meets.
  static Status skip_other_scalar(Reader& r);
  // Reads the string that starts at the current byte, a quotation mark.
  static Status read_string(Reader& r, std::string& out);
  // The same, its text kept in `out` or only checked.
  template <typename Out>
  static Status scan_string(Reader& r, Out& out);

  // Before a member or element: consumes the closing bracket `close` (leaving
  // the level) and gives false, or consumes the "," that must separate an entry
  // from the one before it and gives true.
  static Result<bool> next_entry(Reader& r, char close, std::string_view eof, std::string_view expected);
  static void close(Reader& r);

  // Consumes "[" or "{" and enters a nesting level, counted against kMaxDepth
  // when `limited`.
  static Status open(Reader& r, bool limited);
  // Reads or skips one whole value without recursion; `out` null skips,
  // counting its nesting against kMaxDepth only when `limited`.
  static Status walk(Reader& r, Value* out, bool limited);
};

}  // namespace common::json
