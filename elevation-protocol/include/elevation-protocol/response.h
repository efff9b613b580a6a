// The answer of the elevation pipe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace elevation {

struct ChangeJson {
  std::string target;
  std::string action;
  std::string before_state;
  std::string after_state;
  std::string rollback_status;
  bool operator==(const ChangeJson&) const = default;
};

struct ElevResponse {
  bool ok = false;
  std::string message;
  std::optional<ChangeJson> change;
  bool operator==(const ElevResponse&) const = default;
};

// The outcome and the message, no change record.
ElevResponse message_response(bool ok, std::string message);
// ok false, the message, no change record.
ElevResponse refused_response(std::string message);

// {"ok":..,"message":..,"change":null|{...}}: compact, members always present
// and in field order.
std::string elev_response_json(const ElevResponse& response);

// Reads an answer as a client of the pipe does: "ok" and "message" required,
// "change" optional (null or absent meaning none), all five change members
// required, repeated members refused, other members skipped; the array forms
// are accepted too.
common::Result<ElevResponse> read_elev_response(std::string_view text);

}  // namespace elevation
