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

// Room for a field's text as written when nothing in it needs escaping; a
// text with escapes grows once more at most.
std::size_t size_hint(const std::string& s) { return s.size() + 2; }
std::size_t size_hint(const std::optional<std::string>& s) { return s ? s->size() + 2 : 4; }
std::size_t size_hint(std::int64_t) { return 20; }
std::size_t size_hint(std::uint16_t) { return 5; }
std::size_t size_hint(bool) { return 5; }
template <typename E>
requires std::is_enum_v<E>
std::size_t size_hint(E v) {
  return name_of(v).size() + 2;
}
std::size_t size_hint(const std::vector<QualifiedRegistryOperation>& ops) {
  std::size_t n = 2;
  for (const auto& op : ops) n += 48 + op.subkey.size() + op.name.size() + op.value.size() + size_hint(op.kind);
  return n;
}

template <typename P>
std::size_t payload_size_hint(const P& payload) {
  std::size_t n = 0;
  for_each_field<P>([&](std::size_t, const auto& f) { n += 4 + f.name.size() + size_hint(payload.*(f.member)); });
  return n;
}

std::size_t verb_size_hint(const Verb& verb) {
  return 12 + verb_tag(verb).size() + std::visit([](const auto& payload) { return payload_size_hint(payload); }, verb);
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

void append_verb_json(std::string& out, const Verb& verb) {
  out += "{\"verb\":";
  json::append_quoted(out, verb_tag(verb));
  std::visit([&](const auto& payload) { write_payload(out, payload); }, verb);
  out += '}';
}

}  // namespace

std::string canonical_verb_json(const Verb& verb) {
  std::string out;
  out.reserve(verb_size_hint(verb));
  append_verb_json(out, verb);
  return out;
}

// Sized once up front: a large request would otherwise grow the text by
// repeated reallocation, each a fresh mapping on a worker thread's heap.
std::string elevation_signing_text(const ElevRequest& request) {
  std::string out;
  out.reserve(6 + request.op_id.size() + verb_size_hint(request.verb));
  out += "elev|";
  out += request.op_id;
  out += '|';
  append_verb_json(out, request.verb);
  return out;
}

}  // namespace elevation
