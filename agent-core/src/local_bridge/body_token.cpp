#include "agent-core/bridge_router.h"

namespace agent_core {

namespace json = common::json;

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
    // Skipped as the tree reader would read it, nesting limit included, so a
    // text is accepted here exactly when it would be parsed.
    if (!reader.skip_value_limited().ok()) return std::nullopt;
  }
  if (!reader.finish().ok()) return std::nullopt;
  return token;
}

}  // namespace agent_core
