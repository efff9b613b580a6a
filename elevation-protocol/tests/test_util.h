// Small helpers shared by the elevation-protocol tests.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace elevation::testing {

// The error text without its trailing " at line {} column {}".
inline std::string without_position(const std::string& text) {
  const auto at = text.rfind(" at line ");
  return at == std::string::npos ? text : text.substr(0, at);
}

// "" when the result is ok, else its message without the position.
template <typename T>
std::string fault_of(const common::Result<T>& r) {
  return r.ok() ? std::string() : without_position(r.error().text);
}

}  // namespace elevation::testing
