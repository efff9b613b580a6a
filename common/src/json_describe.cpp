// The reading-error templates and the found-value describer of both programs.
#include <charconv>
#include <cmath>
#include <string>

#include "common/json.h"

namespace common::json {
namespace {

// Shortest round-trip digits without an exponent, always with a decimal point.
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[400];  // the longest fixed form of a double is about 330 characters
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string text(buf, end);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::string with_name(std::string_view before, std::string_view name, std::string_view after) {
  std::string out(before);
  out += name;
  out += after;
  return out;
}

}  // namespace

std::string describe(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return *v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::NegInt: return "integer `" + std::to_string(std::get<std::int64_t>(v.data)) + "`";
    case Kind::UInt: return "integer `" + std::to_string(std::get<std::uint64_t>(v.data)) + "`";
    case Kind::Float: return "floating point `" + float_text(std::get<double>(v.data)) + "`";
    case Kind::String: return "string " + quoted(*v.as_string());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return {};
}

std::string missing_field(std::string_view name) { return with_name("missing field `", name, "`"); }

std::string duplicate_field(std::string_view name) { return with_name("duplicate field `", name, "`"); }

std::string unknown_field(std::string_view name, std::string_view expected) {
  return with_name("unknown field `", name, "`, expected ") + std::string(expected);
}

std::string unknown_variant(std::string_view name, std::string_view expected) {
  return with_name("unknown variant `", name, "`, expected ") + std::string(expected);
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return with_name("invalid type: ", found, ", expected ") + std::string(expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return with_name("invalid value: ", found, ", expected ") + std::string(expected);
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

std::string expected_names(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 0: return "there are no variants";
    case 1: return with_name("`", names[0], "`");
    case 2: return with_name("`", names[0], "` or `") + std::string(names[1]) + "`";
    default: break;
  }
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += with_name("`", names[i], "`");
  }
  return out;
}

}  // namespace common::json
