#include "pull.h"

#include <limits>
#include <utility>

namespace elevation {

namespace json = common::json;
using common::Result;
using common::Status;

common::Error wrong_type_here(json::Reader& reader, std::string_view expected) {
  auto found = reader.describe_next();
  if (!found) return std::move(found).error();
  return reader.error_here(json::invalid_type(*found, expected));
}

Result<std::string> pull_string(json::Reader& reader) {
  if (reader.peek() != json::Reader::Next::String) return wrong_type_here(reader, "a string");
  auto value = reader.read_value();
  if (!value) return std::move(value).error();
  return std::move(*std::get_if<std::string>(&value->data));
}

Status pull_string_into(json::Reader& reader, std::optional<std::string>& slot) {
  auto text = pull_string(reader);
  if (!text) return std::move(text).error();
  slot = std::move(*text);
  return common::ok_status();
}

Result<bool> pull_bool(json::Reader& reader) {
  if (reader.peek() != json::Reader::Next::Bool) return wrong_type_here(reader, "a boolean");
  auto value = reader.read_value();
  if (!value) return std::move(value).error();
  return *value->as_bool();
}

Result<std::uint32_t> pull_u32(json::Reader& reader) {
  if (reader.peek() != json::Reader::Next::Number) return wrong_type_here(reader, "u32");
  auto value = reader.read_value();
  if (!value) return std::move(value).error();
  if (!value->is_integer()) return reader.error_here(json::invalid_type(json::describe(*value), "u32"));
  auto n = value->as_u64();
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) {
    return reader.error_here(json::invalid_value(json::describe(*value), "u32"));
  }
  return static_cast<std::uint32_t>(*n);
}

Status pull_fixed_array(json::Reader& reader, std::size_t count, std::string_view too_short_expected,
                        const std::function<Status(std::size_t)>& read_element) {
  if (auto st = reader.begin_array(); !st) return st;
  for (std::size_t i = 0;; ++i) {
    auto more = reader.has_next_element();
    if (!more) return std::move(more).error();
    if (!*more) {
      if (i < count) return reader.error_here(json::invalid_length(i, too_short_expected));
      return common::ok_status();
    }
    if (i == count) return reader.error_here("trailing characters");
    if (auto st = read_element(i); !st) return st;
  }
}

Status pull_object(json::Reader& reader, const std::function<Status(const std::string&)>& on_member) {
  if (auto st = reader.begin_object(); !st) return st;
  for (;;) {
    auto key = reader.next_key();
    if (!key) return std::move(key).error();
    if (!key->has_value()) return common::ok_status();
    if (auto st = on_member(**key); !st) return st;
  }
}

}  // namespace elevation
