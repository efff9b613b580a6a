// The signed text is rebuilt from the request as read, never copied from the
// bytes received, so a signer must produce exactly this form.
#include <string>
#include <type_traits>

#include "common/json.h"
#include "elevation-protocol/signing.h"
#include "enum_names.h"
#include "verb_fields.h"

namespace elevation {

namespace json = common::json;

namespace {

void write_field(std::string& out, const std::string& s) {
  json::append_quoted(out, s);
}

void write_field(std::string& out, const std::optional<std::string>& s) {
  if (s) {
    json::append_quoted(out, *s);
  } else {
    out += "null";
  }
}

void write_field(std::string& out, std::int64_t v) {
  out += std::to_string(v);
}
void write_field(std::string& out, std::uint16_t v) {
  out += std::to_string(v);
}
void write_field(std::string& out, bool b) {
  out += b ? "true" : "false";
}

template <typename E>
requires std::is_enum_v<E>
void write_field(std::string& out, E v) {
  json::append_quoted(out, name_of(v));
}

// Every operation with all four members, an absent value written as "".
void write_field(std::string& out, const std::vector<QualifiedRegistryOperation>& ops) {
  out += '[';
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"subkey\":";
    json::append_quoted(out, ops[i].subkey);
    out += ",\"name\":";
    json::append_quoted(out, ops[i].name);
    out += ",\"kind\":";
    write_field(out, ops[i].kind);
    out += ",\"value\":";
    json::append_quoted(out, ops[i].value);
    out += '}';
  }
  out += ']';
}

template <typename P>
void write_payload(std::string& out, const P& payload) {
  for_each_field<P>([&](std::size_t, const auto& f) {
    out += ",\"";
    out += f.name;
    out += "\":";
    write_field(out, payload.*(f.member));
  });
}

}  // namespace

std::string canonical_verb_json(const Verb& verb) {
  std::string out = "{\"verb\":";
  json::append_quoted(out, verb_tag(verb));
  std::visit([&](const auto& payload) { write_payload(out, payload); }, verb);
  out += '}';
  return out;
}

std::string elevation_signing_text(const ElevRequest& request) {
  std::string out = "elev|";
  out += request.op_id;
  out += '|';
  out += canonical_verb_json(request.verb);
  return out;
}

}  // namespace elevation
