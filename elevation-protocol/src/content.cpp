#include "content.h"

#include <utility>

namespace elevation {

namespace json = common::json;

common::Result<Content> read_content(json::Reader& reader) {
  Content out;
  switch (reader.peek()) {
    case json::Reader::Next::Object: {
      out.shape = Content::Shape::Map;
      if (auto st = reader.begin_object(); !st) return std::move(st).error();
      for (;;) {
        auto key = reader.next_key();
        if (!key) return std::move(key).error();
        if (!key->has_value()) break;
        auto value = read_content(reader);
        if (!value) return std::move(value).error();
        out.members.push_back(ContentMember{std::move(**key), std::move(*value)});
      }
      break;
    }
    case json::Reader::Next::Array: {
      out.shape = Content::Shape::Sequence;
      if (auto st = reader.begin_array(); !st) return std::move(st).error();
      for (;;) {
        auto more = reader.has_next_element();
        if (!more) return std::move(more).error();
        if (!*more) break;
        auto value = read_content(reader);
        if (!value) return std::move(value).error();
        out.items.push_back(std::move(*value));
      }
      break;
    }
    default: {
      // Scalars, and the syntax error of anything that is no value.
      auto value = reader.read_value();
      if (!value) return std::move(value).error();
      out.scalar = std::move(*value);
      break;
    }
  }
  return out;
}

std::string describe(const Content& c) {
  switch (c.shape) {
    case Content::Shape::Sequence: return "sequence";
    case Content::Shape::Map: return "map";
    case Content::Shape::Scalar: break;
  }
  return json::describe(c.scalar);
}

}  // namespace elevation
