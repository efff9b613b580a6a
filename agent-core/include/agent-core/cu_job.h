// Signed session grants and jobs: the records a cloud controller signs to let
// one session run computer-use operations, read from a parsed JSON value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent-core/cu_op.h"
#include "common/json.h"
#include "common/result.h"

namespace agent_core {

// Ordered: a grant allows every operation whose required level is at most its
// ceiling.
enum class RiskLevel : std::uint8_t { Safe, Elevated, Destructive };

enum class GrantBasis : std::uint8_t { UserConsent, FleetPolicy, QualificationLab, OwnerDestructive, SelfAccess };

// Enters only the grant's signed text.
struct OwnerDestructiveAuthority {
  std::string tenant_id;
  std::string machine_id;
  std::string contract_id;
  std::uint32_t contract_version = 0;
  std::string authorization_request_id;
  std::string operation;
  std::string command_id;
  friend bool operator==(const OwnerDestructiveAuthority&, const OwnerDestructiveAuthority&) = default;
};

struct SessionGrant {
  std::string session_id;
  std::int64_t expires_unix = 0;  // UNIX seconds
  RiskLevel max_risk = RiskLevel::Safe;
  GrantBasis basis = GrantBasis::UserConsent;
  std::optional<OwnerDestructiveAuthority> owner_authority;
  std::string sig;  // base64 Ed25519 signature over grant_signing_text
  friend bool operator==(const SessionGrant&, const SessionGrant&) = default;
};

struct CuJob {
  std::string op_id;
  std::string session_id;
  CuOp op;
  // Supplied outside the signature, only to fill the signed type placeholder.
  std::optional<std::string> local_value;
  std::string narration;
  std::string sig;  // base64 Ed25519 signature over job_signing_text
  std::optional<std::string> elev_sig;
  friend bool operator==(const CuJob&, const CuJob&) = default;
};

// Readers of the object form (by key) and the array form (by position). Texts
// are kept exactly as received. The error text is the reading message.
common::Result<SessionGrant> read_session_grant(const common::json::Value& value);
common::Result<CuJob> read_cu_job(const common::json::Value& value);
// JSON null gives no authority.
common::Result<std::optional<OwnerDestructiveAuthority>> read_owner_authority(const common::json::Value& value);
common::Result<RiskLevel> read_risk_level(const common::json::Value& value);
common::Result<GrantBasis> read_grant_basis(const common::json::Value& value);

// Object keys of each record, compared byte for byte; Ignore marks a key the
// reader skips.
enum class SessionGrantField { SessionId, ExpiresUnix, MaxRisk, Basis, OwnerAuthority, Sig, Ignore };
enum class CuJobField { OpId, SessionId, Op, LocalValue, Narration, Sig, ElevSig, Ignore };
enum class OwnerAuthorityField {
  TenantId,
  MachineId,
  ContractId,
  ContractVersion,
  AuthorizationRequestId,
  Operation,
  CommandId,
  Ignore,
};
SessionGrantField session_grant_field(std::string_view key);
CuJobField cu_job_field(std::string_view key);
OwnerAuthorityField owner_authority_field(std::string_view key);

}  // namespace agent_core
