// The request of the elevation pipe and its reader.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "elevation-protocol/verb.h"

namespace elevation {

struct ElevRequest {
  std::string op_id;
  Verb verb;
  std::string signature;  // base64 of the Ed25519 signature, checked separately
  bool operator==(const ElevRequest&) const = default;
};

// Reads one request body: an object with "op_id", "verb" and "signature" in
// any order (or the array of the three), nothing but whitespace around it.
// Faults are reported in the order the text is read; every error text ends
// with " at line {} column {}".
common::Result<ElevRequest> read_elev_request(std::string_view body);

// Reads the verb value at the reader's position: an object holding the tag
// "verb" anywhere among the payload's fields, or an array of the tag followed
// by the fields in declaration order.
common::Result<Verb> read_verb(common::json::Reader& reader);

}  // namespace elevation
