#include <vector>

#include "agent-core/bridge_router.h"

namespace agent_core {

namespace json = common::json;

namespace {

// Skips one value as the tree reader would read it, nesting limit included,
// so a text is accepted here exactly when it would be parsed. Opening through
// begin_object and begin_array keeps the reader's own depth count.
bool skip_limited(json::Reader& reader) {
  std::vector<bool> open_objects;  // innermost last; false for an array
  for (;;) {
    const json::Reader::Next next = reader.peek();
    if (next == json::Reader::Next::Object) {
      if (!reader.begin_object().ok()) return false;
      open_objects.push_back(true);
    } else if (next == json::Reader::Next::Array) {
      if (!reader.begin_array().ok()) return false;
      open_objects.push_back(false);
    } else if (!reader.skip_value().ok()) {
      return false;
    }
    for (;;) {
      if (open_objects.empty()) return true;
      if (open_objects.back()) {
        auto key = reader.next_key();
        if (!key.ok()) return false;
        if (key->has_value()) break;
      } else {
        auto more = reader.has_next_element();
        if (!more.ok()) return false;
        if (*more) break;
      }
      open_objects.pop_back();
    }
  }
}

}  // namespace

std::optional<std::string> bridge_body_token(std::string_view body) {
  // A text that is no object has no members, and an unreadable one reads as
  // {}: neither has a token, whatever follows its first byte.
  json::Reader reader(body);
  if (reader.peek() != json::Reader::Next::Object) return std::nullopt;
  if (!reader.begin_object().ok()) return std::nullopt;
  std::optional<std::string> token;
  for (;;) {
    auto key = reader.next_key();
    if (!key.ok()) return std::nullopt;
    if (!key->has_value()) break;
    const bool is_token = **key == "token";
    // A repeated member counts by its last occurrence.
    if (is_token && reader.peek() == json::Reader::Next::String) {
      auto value = reader.read_value();
      if (!value.ok()) return std::nullopt;
      token = std::move(*std::get_if<std::string>(&value->data));
      continue;
    }
    if (is_token) token.reset();
    if (!skip_limited(reader)) return std::nullopt;
  }
  if (!reader.finish().ok()) return std::nullopt;
  return token;
}

}  // namespace agent_core
