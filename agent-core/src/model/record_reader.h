// Shared machinery of the record readers: a record is a table of fields, read
// from an object by key (visited in byte order, so the first faulty member in
// that order is the one reported) or from an array by position.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"

namespace agent_core::model {

namespace json = common::json;

// Where a record's value came from. A payload taken from "args" in the object
// form of an operation is read as a buffered value: an over-long array reports
// "{n} elements in sequence" and an enumeration takes an empty object as its
// unit value. Everything else is read directly and reports "fewer elements in
// array".
enum class Source { Direct, Args };

inline constexpr std::string_view kFewerElements = "fewer elements in array";

// Reads one field type; specialised per type next to the records that need it.
template <typename T>
struct FieldReader;

template <>
struct FieldReader<std::string> {
  static common::Status read(const json::Value& v, std::string& out, Source src);
};
template <>
struct FieldReader<bool> {
  static common::Status read(const json::Value& v, bool& out, Source src);
};
template <>
struct FieldReader<std::optional<std::string>> {
  static common::Status read(const json::Value& v, std::optional<std::string>& out, Source src);
};
template <>
struct FieldReader<std::optional<std::uint64_t>> {
  static common::Status read(const json::Value& v, std::optional<std::uint64_t>& out, Source src);
};
template <>
struct FieldReader<std::int64_t> {
  static common::Status read(const json::Value& v, std::int64_t& out, Source src);
};
template <>
struct FieldReader<std::uint32_t> {
  static common::Status read(const json::Value& v, std::uint32_t& out, Source src);
};

// Moves what a reader produced into a field, or passes its error on.
template <typename T, typename F>
common::Status store(common::Result<T> read, F& out) {
  if (!read) return std::move(read).error();
  out = std::move(*read);
  return common::ok_status();
}

template <typename R>
struct FieldRule {
  std::string_view name;
  bool required;  // false: absent (or, in an array, past its end) keeps the default
  common::Status (*read)(const json::Value& v, R& record, Source src);
};

template <typename M>
struct MemberOf;
template <typename R, typename F>
struct MemberOf<F R::*> {
  using Record = R;
  using Field = F;
};

template <auto Member>
common::Status read_member(const json::Value& v, typename MemberOf<decltype(Member)>::Record& record,
                           Source src) {
  return FieldReader<typename MemberOf<decltype(Member)>::Field>::read(v, record.*Member, src);
}

template <auto Member>
constexpr FieldRule<typename MemberOf<decltype(Member)>::Record> field(std::string_view name, bool required) {
  return {name, required, &read_member<Member>};
}

template <typename R>
struct RecordRule {
  std::string_view name_text;    // "struct CuAct"
  std::string_view length_text;  // "struct CuAct with 6 elements"
  std::span<const FieldRule<R>> fields;
};

// Index of the field named `key`, if any.
template <typename R>
std::optional<std::size_t> field_index(const RecordRule<R>& rule, std::string_view key) {
  for (std::size_t i = 0; i < rule.fields.size(); ++i) {
    if (rule.fields[i].name == key) return i;
  }
  return std::nullopt;
}

// "{n} elements in sequence", or "1 element in sequence".
std::string elements_in_sequence(std::size_t n);

template <typename R>
common::Result<R> read_record(const json::Value& v, const RecordRule<R>& rule, Source src) {
  R out{};
  if (const json::Object* object = v.as_object()) {
    std::uint32_t seen = 0;
    for (const auto& [key, member] : *object) {
      std::optional<std::size_t> i = field_index(rule, key);
      if (!i) continue;
      if (common::Status st = rule.fields[*i].read(member, out, src); !st) return std::move(st).error();
      seen |= 1u << *i;
    }
    for (std::size_t i = 0; i < rule.fields.size(); ++i) {
      if (rule.fields[i].required && !(seen & (1u << i))) {
        return common::make_error(json::missing_field(rule.fields[i].name));
      }
    }
    return out;
  }
  if (const json::Array* array = v.as_array()) {
    for (std::size_t i = 0; i < rule.fields.size(); ++i) {
      if (i < array->size()) {
        if (common::Status st = rule.fields[i].read((*array)[i], out, src); !st) return std::move(st).error();
      } else if (rule.fields[i].required) {
        return common::make_error(json::invalid_length(i, rule.length_text));
      }
    }
    if (array->size() > rule.fields.size()) {
      return common::make_error(json::invalid_length(
          array->size(), src == Source::Direct ? std::string(kFewerElements) : elements_in_sequence(rule.fields.size())));
    }
    return out;
  }
  return common::make_error(json::invalid_type(json::describe(v), rule.name_text));
}

// An enumeration given as its name, or as an object whose only member is the
// name with a null value. Returns the index of the name in `names`.
common::Result<std::size_t> read_variant(const json::Value& v, std::span<const std::string_view> names,
                                         bool empty_object_is_unit);

// The name lookup alone, for tags that must be a plain string.
common::Result<std::size_t> variant_index(std::string_view name, std::span<const std::string_view> names);

}  // namespace agent_core::model
