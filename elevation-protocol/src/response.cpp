#include "elevation-protocol/response.h"

#include <array>
#include <utility>

#include "common/json.h"
#include "pull.h"

namespace elevation {

namespace json = common::json;
using common::Result;
using common::Status;

ElevResponse message_response(bool ok, std::string message) {
  return ElevResponse{ok, std::move(message), std::nullopt};
}

ElevResponse refused_response(std::string message) { return message_response(false, std::move(message)); }

std::string elev_response_json(const ElevResponse& response) {
  std::string out = response.ok ? "{\"ok\":true,\"message\":" : "{\"ok\":false,\"message\":";
  json::append_quoted(out, response.message);
  out += ",\"change\":";
  if (!response.change) {
    out += "null}";
    return out;
  }
  const ChangeJson& c = *response.change;
  out += "{\"target\":";
  json::append_quoted(out, c.target);
  out += ",\"action\":";
  json::append_quoted(out, c.action);
  out += ",\"before_state\":";
  json::append_quoted(out, c.before_state);
  out += ",\"after_state\":";
  json::append_quoted(out, c.after_state);
  out += ",\"rollback_status\":";
  json::append_quoted(out, c.rollback_status);
  out += "}}";
  return out;
}

namespace {

constexpr std::array<std::string_view, 5> kChangeFields = {"target", "action", "before_state", "after_state",
                                                           "rollback_status"};

std::string* change_slot(ChangeJson& c, std::size_t i) {
  std::string* slots[] = {&c.target, &c.action, &c.before_state, &c.after_state, &c.rollback_status};
  return slots[i];
}

Status read_change_slot(json::Reader& reader, ChangeJson& c, std::size_t i) {
  auto text = pull_string(reader);
  if (!text) return std::move(text).error();
  *change_slot(c, i) = std::move(*text);
  return common::ok_status();
}

Result<ChangeJson> read_change(json::Reader& reader) {
  ChangeJson change;
  Status st = common::ok_status();
  if (reader.peek() == json::Reader::Next::Array) {
    st = pull_fixed_array(reader, kChangeFields.size(), "struct ChangeJson with 5 elements",
                          [&](std::size_t i) { return read_change_slot(reader, change, i); });
    if (!st) return std::move(st).error();
    return change;
  }
  if (reader.peek() != json::Reader::Next::Object) return wrong_type_here(reader, "struct ChangeJson");
  std::array<bool, kChangeFields.size()> seen{};
  st = pull_object(reader, [&](const std::string& key) -> Status {
    for (std::size_t i = 0; i < kChangeFields.size(); ++i) {
      if (key != kChangeFields[i]) continue;
      if (seen[i]) return reader.error_here(json::duplicate_field(key));
      seen[i] = true;
      return read_change_slot(reader, change, i);
    }
    return reader.skip_value();
  });
  if (!st) return std::move(st).error();
  for (std::size_t i = 0; i < kChangeFields.size(); ++i) {
    if (!seen[i]) return reader.error_here(json::missing_field(kChangeFields[i]));
  }
  return change;
}

Status read_optional_change(json::Reader& reader, std::optional<ChangeJson>& out) {
  if (reader.peek() == json::Reader::Next::Null) {
    out.reset();
    return reader.skip_value();
  }
  auto change = read_change(reader);
  if (!change) return std::move(change).error();
  out = std::move(*change);
  return common::ok_status();
}

Status read_ok(json::Reader& reader, std::optional<bool>& out) {
  auto b = pull_bool(reader);
  if (!b) return std::move(b).error();
  out = *b;
  return common::ok_status();
}

}  // namespace

Result<ElevResponse> read_elev_response(std::string_view text) {
  json::Reader reader(text);
  std::optional<bool> ok;
  std::optional<std::string> message;
  std::optional<ChangeJson> change;
  bool change_seen = false;
  Status st = common::ok_status();
  switch (reader.peek()) {
    case json::Reader::Next::Object:
      st = pull_object(reader, [&](const std::string& key) -> Status {
        if (key == "ok") {
          if (ok) return reader.error_here(json::duplicate_field(key));
          return read_ok(reader, ok);
        }
        if (key == "message") {
          if (message) return reader.error_here(json::duplicate_field(key));
          return pull_string_into(reader, message);
        }
        if (key == "change") {
          if (change_seen) return reader.error_here(json::duplicate_field(key));
          change_seen = true;
          return read_optional_change(reader, change);
        }
        return reader.skip_value();
      });
      if (st && !ok) st = reader.error_here(json::missing_field("ok"));
      if (st && !message) st = reader.error_here(json::missing_field("message"));
      break;
    case json::Reader::Next::Array:
      st = pull_fixed_array(reader, 3, "struct ElevResponse with 3 elements", [&](std::size_t i) -> Status {
        if (i == 0) return read_ok(reader, ok);
        if (i == 1) return pull_string_into(reader, message);
        return read_optional_change(reader, change);
      });
      break;
    default: return wrong_type_here(reader, "struct ElevResponse");
  }
  if (!st) return std::move(st).error();
  if (auto end = reader.finish(); !end) return std::move(end).error();
  return ElevResponse{*ok, std::move(*message), std::move(change)};
}

}  // namespace elevation
