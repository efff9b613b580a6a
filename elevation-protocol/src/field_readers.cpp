#include "field_readers.h"

#include <limits>

#include "enum_names.h"

namespace elevation {

namespace json = common::json;
using common::make_error;
using common::ok_status;
using common::Status;

namespace {

Status type_error(const Content& c, std::string_view expected) {
  return make_error(json::invalid_type(describe(c), expected));
}

// A string names the value; so does an object whose single member's key is the
// name and whose value is null or {} (the externally tagged unit form).
template <typename E>
Status read_enum(const Content& c, E& out) {
  constexpr auto& names = EnumNames<E>::names;
  auto select = [&](const std::string& given) -> Status {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == given) {
        out = static_cast<E>(i);
        return ok_status();
      }
    }
    return make_error(json::unknown_variant(given, json::expected_names(names)));
  };
  if (const std::string* s = c.as_string()) return select(*s);
  if (c.shape != Content::Shape::Map) return type_error(c, "string or map");
  if (c.members.size() != 1) return make_error(json::invalid_value("map", "map with a single key"));
  if (auto st = select(c.members[0].key); !st) return st;
  const Content& unit = c.members[0].value;
  if (unit.is_null() || (unit.shape == Content::Shape::Map && unit.members.empty())) return ok_status();
  return type_error(unit, "unit");
}

constexpr std::string_view kOperationFields[] = {"subkey", "name", "kind", "value"};

Status read_operation_field(std::size_t index, const Content& c, QualifiedRegistryOperation& op) {
  switch (index) {
    case 0: return read_field(c, op.subkey);
    case 1: return read_field(c, op.name);
    case 2: return read_field(c, op.kind);
    default: return read_field(c, op.value);
  }
}

common::Result<QualifiedRegistryOperation> read_operation(const Content& c) {
  QualifiedRegistryOperation op;
  if (c.shape == Content::Shape::Sequence) {
    const std::size_t n = c.items.size();
    for (std::size_t i = 0; i < n && i < 4; ++i) {
      if (auto st = read_operation_field(i, c.items[i], op); !st) return std::move(st).error();
    }
    if (n < 3) return make_error(json::invalid_length(n, "struct QualifiedRegistryOperation with 4 elements"));
    if (n > 4) return make_error(json::invalid_length(n, "4 elements in sequence"));
    return op;
  }
  if (c.shape != Content::Shape::Map) return type_error(c, "struct QualifiedRegistryOperation").error();
  bool seen[4] = {};
  for (const ContentMember& m : c.members) {
    for (std::size_t i = 0; i < 4; ++i) {
      if (m.key != kOperationFields[i]) continue;
      if (seen[i]) return make_error(json::duplicate_field(m.key));
      seen[i] = true;
      if (auto st = read_operation_field(i, m.value, op); !st) return std::move(st).error();
    }
  }
  for (std::size_t i = 0; i < 3; ++i) {
    if (!seen[i]) return make_error(json::missing_field(kOperationFields[i]));
  }
  return op;
}

}  // namespace

Status read_field(const Content& c, std::string& out) {
  const std::string* s = c.as_string();
  if (s == nullptr) return type_error(c, "a string");
  out = *s;
  return ok_status();
}

Status read_field(const Content& c, std::optional<std::string>& out) {
  if (c.is_null()) {
    out.reset();
    return ok_status();
  }
  std::string text;
  if (auto st = read_field(c, text); !st) return st;
  out = std::move(text);
  return ok_status();
}

Status read_field(const Content& c, std::int64_t& out) {
  if (c.shape == Content::Shape::Scalar && c.scalar.is_integer()) {
    if (auto v = c.scalar.as_i64()) {
      out = *v;
      return ok_status();
    }
    return make_error(json::invalid_value(describe(c), "i64"));
  }
  return type_error(c, "i64");
}

Status read_field(const Content& c, std::uint16_t& out) {
  if (c.shape == Content::Shape::Scalar && c.scalar.is_integer()) {
    auto v = c.scalar.as_u64();
    if (v && *v <= std::numeric_limits<std::uint16_t>::max()) {
      out = static_cast<std::uint16_t>(*v);
      return ok_status();
    }
    return make_error(json::invalid_value(describe(c), "u16"));
  }
  return type_error(c, "u16");
}

Status read_field(const Content& c, bool& out) {
  const bool* b = c.shape == Content::Shape::Scalar ? c.scalar.as_bool() : nullptr;
  if (b == nullptr) return type_error(c, "a boolean");
  out = *b;
  return ok_status();
}

Status read_field(const Content& c, InstallOperation& out) {
  return read_enum(c, out);
}
Status read_field(const Content& c, ServiceControlAction& out) {
  return read_enum(c, out);
}
Status read_field(const Content& c, WifiSecurity& out) {
  return read_enum(c, out);
}
Status read_field(const Content& c, ExternalStorageMode& out) {
  return read_enum(c, out);
}
Status read_field(const Content& c, QualifiedOperationKind& out) {
  return read_enum(c, out);
}

Status read_field(const Content& c, std::vector<QualifiedRegistryOperation>& out) {
  if (c.shape != Content::Shape::Sequence) return type_error(c, "a sequence");
  std::vector<QualifiedRegistryOperation> ops;
  ops.reserve(c.items.size());
  for (const Content& item : c.items) {
    auto op = read_operation(item);
    if (!op) return std::move(op).error();
    ops.push_back(std::move(*op));
  }
  out = std::move(ops);
  return ok_status();
}

}  // namespace elevation
