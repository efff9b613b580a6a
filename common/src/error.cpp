#include "common/error.h"

namespace common {

std::string chain_text(const Error& e) {
  std::string out = e.text;
  for (const Error* c = e.cause.get(); c != nullptr; c = c->cause.get()) {
    out += ": ";
    out += c->text;
  }
  return out;
}

std::string fatal_text(const Error& e) {
  std::string out = "Error: " + e.text + "\n";
  int count = 0;
  for (const Error* c = e.cause.get(); c != nullptr; c = c->cause.get()) ++count;
  if (count == 0) return out;
  out += "\nCaused by:\n";
  int n = 0;
  for (const Error* c = e.cause.get(); c != nullptr; c = c->cause.get(), ++n) {
    out += "    ";
    if (count > 1) out += std::to_string(n) + ": ";
    out += c->text + "\n";
  }
  return out;
}

}  // namespace common
