// Test-only: GoogleTest shows a helper answer by its fields rather than by
// its bytes, so a failed comparison says what differs (found by argument-
// dependent lookup; no GoogleTest header needed).
#pragma once

#include <cstdio>
#include <ostream>
#include <string_view>

#include "elevation-protocol/response.h"

namespace elevation {

// Quoted, with line breaks, quotes and other control or non-ASCII bytes escaped.
inline void print_quoted(std::string_view text, std::ostream* os) {
  *os << '"';
  for (unsigned char c : text) {
    if (c == '\n') {
      *os << "\\n";
    } else if (c == '\r') {
      *os << "\\r";
    } else if (c == '"' || c == '\\') {
      *os << '\\' << static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      *os << hex;
    } else {
      *os << static_cast<char>(c);
    }
  }
  *os << '"';
}

inline void PrintTo(const ChangeJson& c, std::ostream* os) {
  *os << "{target ";
  print_quoted(c.target, os);
  *os << ", action ";
  print_quoted(c.action, os);
  *os << ", before ";
  print_quoted(c.before_state, os);
  *os << ", after ";
  print_quoted(c.after_state, os);
  *os << ", rollback ";
  print_quoted(c.rollback_status, os);
  *os << "}";
}

inline void PrintTo(const ElevResponse& r, std::ostream* os) {
  *os << "{ok " << (r.ok ? "true" : "false") << ", message ";
  print_quoted(r.message, os);
  *os << ", change ";
  if (r.change) {
    PrintTo(*r.change, os);
  } else {
    *os << "none";
  }
  *os << "}";
}

}  // namespace elevation
