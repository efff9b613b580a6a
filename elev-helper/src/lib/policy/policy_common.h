// What the policy and maintenance verbs share: the answer built from a
// script's outcome.
#pragma once

#include <cstdint>
#include <string_view>

#include "actions/command.h"
#include "elev-helper/gate.h"
#include "elevation-protocol/response.h"

namespace elev::policy {

// Success: what the script printed, its marker last. Failure: the captured
// standard error, which also carries the runner's time-out or start failure.
inline elevation::ElevResponse script_answer(const actions::CommandOutcome& outcome) {
  return elevation::ElevResponse{outcome.ok, outcome.ok ? outcome.stdout_text : outcome.stderr_text, std::nullopt};
}

}  // namespace elev::policy
