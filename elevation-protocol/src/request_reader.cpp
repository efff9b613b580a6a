#include <optional>
#include <string>
#include <utility>

#include "elevation-protocol/request.h"
#include "pull.h"

namespace elevation {

namespace json = common::json;
using common::Result;
using common::Status;

namespace {

struct Parts {
  std::optional<std::string> op_id;
  std::optional<Verb> verb;
  std::optional<std::string> signature;
};

Status read_verb_into(json::Reader& reader, std::optional<Verb>& slot) {
  auto verb = read_verb(reader);
  if (!verb) return std::move(verb).error();
  slot = std::move(*verb);
  return common::ok_status();
}

Status read_object_form(json::Reader& reader, Parts& parts) {
  auto st = pull_object(reader, [&](const std::string& key) -> Status {
    // A repeated member is refused as soon as its name is read, before its value.
    if (key == "op_id") {
      if (parts.op_id) return reader.error_here(json::duplicate_field(key));
      return pull_string_into(reader, parts.op_id);
    }
    if (key == "verb") {
      if (parts.verb) return reader.error_here(json::duplicate_field(key));
      return read_verb_into(reader, parts.verb);
    }
    if (key == "signature") {
      if (parts.signature) return reader.error_here(json::duplicate_field(key));
      return pull_string_into(reader, parts.signature);
    }
    // Unknown members are skipped without a nesting limit (and without recursion).
    return reader.skip_value();
  });
  if (!st) return st;
  if (!parts.op_id) return reader.error_here(json::missing_field("op_id"));
  if (!parts.verb) return reader.error_here(json::missing_field("verb"));
  if (!parts.signature) return reader.error_here(json::missing_field("signature"));
  return common::ok_status();
}

Status read_array_form(json::Reader& reader, Parts& parts) {
  return pull_fixed_array(reader, 3, "struct ElevRequest with 3 elements", [&](std::size_t i) -> Status {
    switch (i) {
      case 0: return pull_string_into(reader, parts.op_id);
      case 1: return read_verb_into(reader, parts.verb);
      default: return pull_string_into(reader, parts.signature);
    }
  });
}

}  // namespace

Result<ElevRequest> read_elev_request(std::string_view body) {
  json::Reader reader(body);
  Parts parts;
  Status st = common::ok_status();
  switch (reader.peek()) {
    case json::Reader::Next::Object: st = read_object_form(reader, parts); break;
    case json::Reader::Next::Array: st = read_array_form(reader, parts); break;
    default: return wrong_type_here(reader, "struct ElevRequest");
  }
  if (!st) return std::move(st).error();
  if (auto end = reader.finish(); !end) return std::move(end).error();
  return ElevRequest{std::move(*parts.op_id), std::move(*parts.verb), std::move(*parts.signature)};
}

}  // namespace elevation
