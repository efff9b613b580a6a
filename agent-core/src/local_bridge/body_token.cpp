#include "agent-core/bridge_router.h"

namespace agent_core {

namespace json = common::json;

std::optional<std::string> bridge_body_token(std::string_view body) {
  // A text that is no object has no members, and an unreadable one reads as
  // {}: neither has a token, whatever follows its first byte.
  json::Reader reader(body);
  if (reader.peek() != json::Reader::Next::Object) return std::nullopt;
  if (!reader.begin_object().ok()) return std::nullopt;
  // A repeated member counts by its last occurrence, which alone is decoded:
  // a body of many token members costs no more than one of other members.
  std::optional<std::string_view> token;
  for (;;) {
    auto key = reader.next_key();
    if (!key.ok()) return std::nullopt;
    if (!key->has_value()) break;
    const bool is_token = **key == "token";
    if (is_token && reader.peek() == json::Reader::Next::String) {
      const std::size_t from = reader.offset();
      if (!reader.skip_value_limited().ok()) return std::nullopt;
      token = body.substr(from, reader.offset() - from);
      continue;
    }
    if (is_token) token.reset();
    // Skipped as the tree reader would read it, nesting limit included, so a
    // text is accepted here exactly when it would be parsed.
    if (!reader.skip_value_limited().ok()) return std::nullopt;
  }
  if (!reader.finish().ok()) return std::nullopt;
  if (!token) return std::nullopt;
  // A string checked by the skip above reads the same on its own.
  auto value = json::Reader(*token).read_value();
  if (!value.ok()) return std::nullopt;
  return std::move(*std::get_if<std::string>(&value->data));
}

}  // namespace agent_core
