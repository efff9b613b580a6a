// Test-only: JSON text as a value; text that does not parse becomes a string
// naming the fault, which no reader takes for the record it expected.
#pragma once

#include <string_view>
#include <utility>

#include "common/json.h"

namespace kx_test {

inline common::json::Value parsed(std::string_view text) {
  common::Result<common::json::Value> v = common::json::parse(text);
  return v.ok() ? std::move(v).value() : common::json::Value("unparsable test input: " + v.error().text);
}

}  // namespace kx_test
