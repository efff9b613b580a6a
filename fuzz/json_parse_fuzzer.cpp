// Feeds arbitrary bytes to the JSON parser and the pull reader and checks that
// they agree with each other and that what parses survives a write round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/json.h"

namespace json = common::json;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool ends_with_position(const std::string& text) {
  return text.find(" at line ") != std::string::npos && text.find(" column ") != std::string::npos;
}

// Reads a top-level object member by member through the pull interface; for
// any other text falls back to read_value.
common::Result<json::Value> read_by_members(std::string_view text) {
  json::Reader r(text);
  json::Value result;
  if (r.peek() == json::Reader::Next::Object) {
    if (auto s = r.begin_object(); !s.ok()) return std::move(s).error();
    json::Object members;
    for (;;) {
      auto key = r.next_key();
      if (!key.ok()) return std::move(key).error();
      if (!key->has_value()) break;
      auto v = r.read_value();
      if (!v.ok()) return std::move(v).error();
      members.insert_or_assign(std::move(**key), std::move(*v));
    }
    result = json::Value(std::move(members));
  } else {
    auto v = r.read_value();
    if (!v.ok()) return v;
    result = std::move(*v);
  }
  if (auto s = r.finish(); !s.ok()) return std::move(s).error();
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto parsed = json::parse(text);

  json::Reader skipper(text);
  common::Status skipped = skipper.skip_value();
  if (skipped.ok()) skipped = skipper.finish();

  auto by_members = read_by_members(text);
  check(by_members.ok() == parsed.ok());

  if (!parsed.ok()) {
    const std::string& why = parsed.error().text;
    check(ends_with_position(why));
    check(by_members.error().text == why);
    // Skipping differs from reading only in having no nesting limit.
    if (why.rfind("recursion limit exceeded", 0) != 0) check(!skipped.ok() && skipped.error().text == why);
    return 0;
  }
  check(skipped.ok());
  check(*by_members == *parsed);

  const std::string written = json::write(*parsed);
  auto again = json::parse(written);
  check(again.ok());
  check(*again == *parsed);
  check(json::write(*again) == written);
  check(!json::describe(*parsed).empty());
  return 0;
}
