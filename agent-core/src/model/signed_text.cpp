#include "agent-core/signed_text.h"

#include <array>

#include "agent-core/canonical_op.h"

namespace agent_core {
namespace {

constexpr std::array<std::string_view, 3> kRiskNames = {"Safe", "Elevated", "Destructive"};
constexpr std::array<std::string_view, 5> kBasisNames = {"UserConsent", "FleetPolicy", "QualificationLab",
                                                         "OwnerDestructive", "SelfAccess"};

bool has_separator(std::string_view field) { return field.find('|') != std::string_view::npos; }

}  // namespace

std::string_view risk_level_debug(RiskLevel level) { return kRiskNames[static_cast<std::size_t>(level)]; }

std::string_view grant_basis_debug(GrantBasis basis) { return kBasisNames[static_cast<std::size_t>(basis)]; }

std::string job_signing_text(std::string_view op_id, std::string_view session_id, const CuOp& op) {
  std::string text = "cu|";
  text += op_id;
  text += '|';
  text += session_id;
  text += '|';
  text += canonical_op_json(op);
  return text;
}

std::string job_signing_text(const CuJob& job) { return job_signing_text(job.op_id, job.session_id, job.op); }

std::string owner_authority_text(const std::optional<OwnerDestructiveAuthority>& authority) {
  if (!authority) return {};
  const OwnerDestructiveAuthority& a = *authority;
  std::string text;
  for (std::string_view part : {std::string_view(a.tenant_id), std::string_view(a.machine_id),
                                std::string_view(a.contract_id)}) {
    text += part;
    text += '|';
  }
  text += std::to_string(a.contract_version);
  for (std::string_view part : {std::string_view(a.authorization_request_id), std::string_view(a.operation),
                                std::string_view(a.command_id)}) {
    text += '|';
    text += part;
  }
  return text;
}

std::string grant_signing_text(const SessionGrant& grant) {
  std::string text = "grant|";
  text += grant.session_id;
  text += '|';
  text += std::to_string(grant.expires_unix);
  text += '|';
  text += risk_level_debug(grant.max_risk);
  text += '|';
  text += grant_basis_debug(grant.basis);
  text += '|';
  text += owner_authority_text(grant.owner_authority);
  return text;
}

common::Status check_job_separators(const CuJob& job) {
  if (has_separator(job.op_id)) return common::make_error("signed computer-use job op_id must not contain \"|\"");
  if (has_separator(job.session_id)) {
    return common::make_error("signed computer-use job session_id must not contain \"|\"");
  }
  return common::ok_status();
}

common::Status check_grant_separators(const SessionGrant& grant) {
  if (has_separator(grant.session_id)) return common::make_error("signed session grant session_id must not contain \"|\"");
  return common::ok_status();
}

}  // namespace agent_core
