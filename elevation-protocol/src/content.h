// A JSON value kept with every member of its objects in document order,
// repeated names included, so that readers working on an already scanned value
// can still refuse repeated fields (common::json::Value keeps one per name).
#pragma once

#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace elevation {

struct ContentMember;

struct Content {
  enum class Shape { Scalar, Sequence, Map };
  Shape shape = Shape::Scalar;
  common::json::Value scalar;          // Scalar: null, boolean, number or string
  std::vector<Content> items;          // Sequence
  std::vector<ContentMember> members;  // Map, in document order

  bool is_null() const { return shape == Shape::Scalar && scalar.is_null(); }
  const std::string* as_string() const { return shape == Shape::Scalar ? scalar.as_string() : nullptr; }
};

struct ContentMember {
  std::string key;
  Content value;
};

// Reads the next complete value. Nesting is limited by the reader's depth
// limit, which also bounds this function's recursion.
common::Result<Content> read_content(common::json::Reader& reader);

// The found-value text of the reading-error templates: "sequence" and "map"
// for containers, common::json::describe for the rest.
std::string describe(const Content& c);

}  // namespace elevation
