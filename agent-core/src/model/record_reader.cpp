#include "model/record_reader.h"

#include <limits>

namespace agent_core::model {

using common::make_error;
using common::Status;

Status FieldReader<std::string>::read(const json::Value& v, std::string& out, Source) {
  const std::string* s = v.as_string();
  if (!s) return make_error(json::invalid_type(json::describe(v), "a string"));
  out = *s;
  return common::ok_status();
}

Status FieldReader<bool>::read(const json::Value& v, bool& out, Source) {
  const bool* b = v.as_bool();
  if (!b) return make_error(json::invalid_type(json::describe(v), "a boolean"));
  out = *b;
  return common::ok_status();
}

Status FieldReader<std::optional<std::string>>::read(const json::Value& v, std::optional<std::string>& out,
                                                      Source src) {
  if (v.is_null()) {
    out.reset();
    return common::ok_status();
  }
  std::string s;
  if (Status st = FieldReader<std::string>::read(v, s, src); !st) return st;
  out = std::move(s);
  return common::ok_status();
}

Status FieldReader<std::optional<std::uint64_t>>::read(const json::Value& v, std::optional<std::uint64_t>& out,
                                                        Source) {
  switch (v.kind()) {
    case json::Kind::Null:
      out.reset();
      return common::ok_status();
    case json::Kind::UInt:
      out = *v.as_u64();
      return common::ok_status();
    case json::Kind::NegInt:
      return make_error(json::invalid_value(json::describe(v), "u64"));
    default:
      return make_error(json::invalid_type(json::describe(v), "u64"));
  }
}

Status FieldReader<std::int64_t>::read(const json::Value& v, std::int64_t& out, Source) {
  if (!v.is_integer()) return make_error(json::invalid_type(json::describe(v), "i64"));
  std::optional<std::int64_t> n = v.as_i64();
  if (!n) return make_error(json::invalid_value(json::describe(v), "i64"));
  out = *n;
  return common::ok_status();
}

Status FieldReader<std::uint32_t>::read(const json::Value& v, std::uint32_t& out, Source) {
  if (!v.is_integer()) return make_error(json::invalid_type(json::describe(v), "u32"));
  std::optional<std::uint64_t> n = v.as_u64();
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) {
    return make_error(json::invalid_value(json::describe(v), "u32"));
  }
  out = static_cast<std::uint32_t>(*n);
  return common::ok_status();
}

std::string elements_in_sequence(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence");
}

common::Result<std::size_t> variant_index(std::string_view name, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return make_error(json::unknown_variant(name, json::expected_names(names)));
}

common::Result<std::size_t> read_variant(const json::Value& v, std::span<const std::string_view> names,
                                         bool empty_object_is_unit) {
  if (const std::string* s = v.as_string()) return variant_index(*s, names);
  const json::Object* object = v.as_object();
  if (!object) return make_error(json::invalid_type(json::describe(v), "string or map"));
  if (object->size() != 1) return make_error(json::invalid_value("map", "map with a single key"));
  const auto& [name, unit] = *object->begin();
  common::Result<std::size_t> index = variant_index(name, names);
  if (!index) return index;
  const json::Object* unit_object = unit.as_object();
  if (unit.is_null() || (empty_object_is_unit && unit_object && unit_object->empty())) return index;
  return make_error(json::invalid_type(json::describe(unit), "unit"));
}

}  // namespace agent_core::model
