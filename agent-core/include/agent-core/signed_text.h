// The texts that job and session-grant signatures cover, rebuilt from the
// records as read: "cu|op_id|session_id|<canonical op>" and
// "grant|session_id|expires|Risk|Basis|<owner authority>".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent-core/cu_job.h"
#include "agent-core/cu_op.h"
#include "common/result.h"

namespace agent_core {

std::string job_signing_text(const CuJob& job);
std::string job_signing_text(std::string_view op_id, std::string_view session_id, const CuOp& op);
std::string grant_signing_text(const SessionGrant& grant);
// The seven fields joined by "|", or the empty text when there is none.
std::string owner_authority_text(const std::optional<OwnerDestructiveAuthority>& authority);

// The names under which the enumerations enter the grant text ("Elevated",
// "UserConsent"), unlike their JSON names.
std::string_view risk_level_debug(RiskLevel level);
std::string_view grant_basis_debug(GrantBasis basis);

// The texts join fields with an unescaped "|", so a signature over
// op_id "x" and session "y|z" would also hold for op_id "x|y" and session "z",
// a fresh op_id that slips past the repeat refusal. A job or grant whose op_id
// or session_id holds "|" is therefore refused before its signature is checked;
// the error text is the refusal.
common::Status check_job_separators(const CuJob& job);
common::Status check_grant_separators(const SessionGrant& grant);

}  // namespace agent_core
