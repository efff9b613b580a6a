// Errors as values: a text and an optional chain of causes, outermost first.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace common {

struct Error {
  std::string text;
  std::shared_ptr<const Error> cause;  // null when the error has no cause
};

inline Error make_error(std::string text) { return Error{std::move(text), nullptr}; }

// A new outermost error whose cause is `inner`.
inline Error wrap_error(std::string text, Error inner) {
  return Error{std::move(text), std::make_shared<const Error>(std::move(inner))};
}

// The broker's printed form: the chain outermost first, joined by ": ".
std::string chain_text(const Error& e);

// The helper's fatal form: "Error: {text}" and, when there are causes, an empty
// line, "Caused by:" and each cause on its own line indented by four spaces
// (numbered "    N: " when there is more than one). Ends with a line feed.
std::string fatal_text(const Error& e);

}  // namespace common
