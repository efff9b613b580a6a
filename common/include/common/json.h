// The JSON core shared by both programs: one value type, a whole-text parser,
// a pull reader for readers that must report faults in text order, the compact
// writer, and the reading-error templates with the found-value describer.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"

namespace common::json {

// Nesting limit: 127 levels of arrays/objects are read, the 128th fails with
// "recursion limit exceeded" (the outermost value counts as the first level).
inline constexpr int kMaxDepth = 128;

enum class Kind { Null, Bool, NegInt, UInt, Float, String, Array, Object };

struct Value;
using Array = std::vector<Value>;
// Members in ascending byte order of their names; a repeated name keeps the
// value of its last occurrence.
using Object = std::map<std::string, Value, std::less<>>;

// An integer written without fraction or exponent that fits 64 bits is an
// integer: non-negative ones are kept as UInt, negative ones as NegInt. Every
// other number (fraction, exponent, -0, beyond 64 bits) is a Float.
struct Value {
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object> data;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data(b) {}
  Value(int i) : Value(static_cast<std::int64_t>(i)) {}
  Value(std::int64_t i);  // stored as UInt when non-negative
  Value(std::uint64_t u) : data(u) {}
  Value(double d) : data(d) {}
  Value(const char* s) : data(std::string(s)) {}
  Value(std::string s) : data(std::move(s)) {}
  Value(std::string_view s) : data(std::string(s)) {}
  Value(Array a) : data(std::move(a)) {}
  Value(Object o) : data(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(data.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_integer() const { return kind() == Kind::NegInt || kind() == Kind::UInt; }

  // Typed views: null when the value is of another kind.
  const bool* as_bool() const { return std::get_if<bool>(&data); }
  const std::string* as_string() const { return std::get_if<std::string>(&data); }
  const Array* as_array() const { return std::get_if<Array>(&data); }
  const Object* as_object() const { return std::get_if<Object>(&data); }
  Array* as_array() { return std::get_if<Array>(&data); }
  Object* as_object() { return std::get_if<Object>(&data); }
  std::optional<std::uint64_t> as_u64() const;  // UInt only
  std::optional<std::int64_t> as_i64() const;   // NegInt, or UInt within range
  std::optional<double> as_f64() const;          // any number

  // Member lookup on an object; null for a missing key or a non-object.
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value&, const Value&) = default;
};

// ---------------------------------------------------------------------------
// Parsing

// Where reading stopped: the line and byte column of the last character read,
// both counted from 1 (column 0 only before anything was read). A line feed
// belongs to the line it ends.
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};

// Parses one whole JSON text: a single value with only JSON whitespace (space,
// tab, line feed, carriage return) around it. Strings must be valid UTF-8 and
// hold no raw control characters. Errors carry the reader's message followed
// by " at line {} column {}".
Result<Value> parse(std::string_view text);

// A pull reader over one JSON text, for record readers that must consume the
// text in order (so the first fault met in the text is the one reported) and
// need to see repeated members. Every failing call leaves the reader unusable.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  // The reader keeps a view of the text: it must outlive the reader.
  explicit Reader(std::string&&) = delete;
  explicit Reader(const char* text) : Reader(std::string_view(text)) {}

  enum class Next { Null, Bool, Number, String, Array, Object, End, Other };
  // The kind of the next value after whitespace, without consuming it.
  Next peek();

  // Objects: begin_object consumes "{" (one nesting level); next_key returns
  // the next member's name with its ":" consumed, or nullopt once "}" has been
  // consumed (leaving the level).
  Status begin_object();
  Result<std::optional<std::string>> next_key();

  // Arrays: begin_array consumes "["; has_next_element returns true when an
  // element follows (its "," consumed), false once "]" has been consumed.
  Status begin_array();
  Result<bool> has_next_element();
  // Instead of has_next_element, for an array that must end here: consumes
  // "]" (leaving the level), else fails with "trailing characters" ("trailing
  // comma" for a "," right before the "]").
  Status end_array();

  // Reads the next complete value into a Value, counting its nesting from the
  // reader's current depth against kMaxDepth.
  Result<Value> read_value();
  // Skips the next complete value: well-formedness is checked, nesting is not
  // limited and no recursion is used.
  Status skip_value();
  // Skips the next complete value exactly when read_value would read it
  // (nesting counted from the current depth against kMaxDepth), building
  // nothing.
  Status skip_value_limited();
  // After the top value: only whitespace may follow, else "trailing characters".
  Status finish();

  // The found-value text of a type error about the next value, as describe()
  // gives it: a scalar is read to describe it; an array or object is named
  // from its opening bracket and left unread.
  Result<std::string> describe_next();

  Position position() const;
  // How far into the text the reader is, in bytes.
  std::size_t offset() const { return at_; }
  // msg + " at line {} column {}" at the current position.
  Error error_here(std::string_view msg) const;

 private:
  friend struct ReaderAccess;
  std::string_view text_;
  std::size_t at_ = 0;
  // position() is worked out on demand and cached: text_[0, pos_at_) is counted.
  mutable Position pos_;
  mutable std::size_t pos_at_ = 0;
  int depth_ = 0;
  bool first_in_container_ = false;
};

// ---------------------------------------------------------------------------
// Writing

// Appends `s` between double quotes with the one escaping rule of both
// programs: \" and \\; 0x08 0x09 0x0A 0x0C 0x0D as \b \t \n \f \r; every other
// byte below 0x20 as \u00XX (lowercase hex); nothing else escaped ("/" and
// 0x7F included); non-ASCII bytes copied as they are.
void append_quoted(std::string& out, std::string_view s);
std::string quoted(std::string_view s);

// Compact text: no whitespace, object keys in byte order, integers in decimal,
// floats in their shortest round-trip form with a "." or an exponent so they
// read back as floats (a non-finite float, which JSON cannot hold, as null).
std::string write(const Value& v);
void append(std::string& out, const Value& v);

// ---------------------------------------------------------------------------
// Reading-error templates shared by every record reader.

// "null", "boolean `true`", "integer `-3`", "floating point `1.0`",
// "string \"text\"", "sequence", "map".
std::string describe(const Value& v);

std::string missing_field(std::string_view name);                           // missing field `{}`
std::string duplicate_field(std::string_view name);                         // duplicate field `{}`
std::string unknown_field(std::string_view name, std::string_view expected); // unknown field `{}`, expected {}
std::string unknown_variant(std::string_view name, std::string_view expected);
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);

// "`a` or `b`" for two names, "`a`" for one, "one of `a`, `b`, `c`" for more,
// "there are no variants" for none.
std::string expected_names(std::span<const std::string_view> names);

}  // namespace common::json
