// The compact writer and the one string-escaping rule of both programs.
#include <charconv>
#include <cmath>
#include <string>

#include "common/hex.h"
#include "common/json.h"
#include "json_plain_run.h"

namespace common::json {
namespace {

template <typename T>
void append_decimal(std::string& out, T v) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

void append_float(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  const std::string_view text(buf, static_cast<std::size_t>(end - buf));
  out += text;
  // "1" would read back as an integer.
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size(); ++i) {
    i = skip_plain_words(s, i, false);
    if (i >= s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    const char* short_form = nullptr;
    switch (c) {
      case '"': short_form = "\\\""; break;
      case '\\': short_form = "\\\\"; break;
      case '\b': short_form = "\\b"; break;
      case '\t': short_form = "\\t"; break;
      case '\n': short_form = "\\n"; break;
      case '\f': short_form = "\\f"; break;
      case '\r': short_form = "\\r"; break;
      default: break;
    }
    out.append(s.substr(run, i - run));
    run = i + 1;
    if (short_form != nullptr) {
      out += short_form;
    } else {
      out += "\\u00";
      out += hex_encode(s.substr(i, 1));
    }
  }
  out.append(s.substr(run));
  out += '"';
}

std::string quoted(std::string_view s) {
  std::string out;
  append_quoted(out, s);
  return out;
}

void append(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::Null: out += "null"; break;
    case Kind::Bool: out += *v.as_bool() ? "true" : "false"; break;
    case Kind::NegInt: append_decimal(out, std::get<std::int64_t>(v.data)); break;
    case Kind::UInt: append_decimal(out, std::get<std::uint64_t>(v.data)); break;
    case Kind::Float: append_float(out, std::get<double>(v.data)); break;
    case Kind::String: append_quoted(out, *v.as_string()); break;
    case Kind::Array: {
      out += '[';
      bool first = true;
      for (const Value& e : *v.as_array()) {
        if (!first) out += ',';
        first = false;
        append(out, e);
      }
      out += ']';
      break;
    }
    case Kind::Object: {
      out += '{';
      bool first = true;
      for (const auto& [key, e] : *v.as_object()) {
        if (!first) out += ',';
        first = false;
        append_quoted(out, key);
        out += ':';
        append(out, e);
      }
      out += '}';
      break;
    }
  }
}

std::string write(const Value& v) {
  std::string out;
  append(out, v);
  return out;
}

}  // namespace common::json
