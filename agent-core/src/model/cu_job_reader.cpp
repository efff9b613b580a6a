#include <array>
#include <utility>

#include "agent-core/cu_job.h"
#include "model/record_reader.h"

namespace agent_core {
namespace model {

using common::make_error;
using common::Status;

namespace {

constexpr std::array<std::string_view, 3> kRiskLevels = {"safe", "elevated", "destructive"};
constexpr std::array<std::string_view, 5> kGrantBases = {"user_consent", "fleet_policy", "qualification_lab",
                                                         "owner_destructive", "self_access"};

template <typename E, std::size_t N>
common::Result<E> read_enum(const json::Value& v, const std::array<std::string_view, N>& names) {
  common::Result<std::size_t> index = read_variant(v, names, false);
  if (!index) return std::move(index).error();
  return static_cast<E>(*index);
}

}  // namespace

template <>
struct FieldReader<RiskLevel> {
  static Status read(const json::Value& v, RiskLevel& out, Source) {
    return store(read_enum<RiskLevel>(v, kRiskLevels), out);
  }
};

template <>
struct FieldReader<GrantBasis> {
  static Status read(const json::Value& v, GrantBasis& out, Source) {
    return store(read_enum<GrantBasis>(v, kGrantBases), out);
  }
};

template <>
struct FieldReader<std::optional<OwnerDestructiveAuthority>> {
  static Status read(const json::Value& v, std::optional<OwnerDestructiveAuthority>& out, Source) {
    return store(read_owner_authority(v), out);
  }
};

// The operation's own reader decides its messages; they pass through as they are.
template <>
struct FieldReader<CuOp> {
  static Status read(const json::Value& v, CuOp& out, Source) { return store(read_cu_op(v), out); }
};

namespace {

using Authority = OwnerDestructiveAuthority;
constexpr std::array kAuthorityFields = {
    field<&Authority::tenant_id>("tenant_id", true),
    field<&Authority::machine_id>("machine_id", true),
    field<&Authority::contract_id>("contract_id", true),
    field<&Authority::contract_version>("contract_version", true),
    field<&Authority::authorization_request_id>("authorization_request_id", true),
    field<&Authority::operation>("operation", true),
    field<&Authority::command_id>("command_id", true),
};
constexpr RecordRule<Authority> kAuthority{"struct OwnerDestructiveAuthority",
                                           "struct OwnerDestructiveAuthority with 7 elements", kAuthorityFields};

constexpr std::array kGrantFields = {
    field<&SessionGrant::session_id>("session_id", true),
    field<&SessionGrant::expires_unix>("expires_unix", true),
    field<&SessionGrant::max_risk>("max_risk", true),
    field<&SessionGrant::basis>("basis", false),
    field<&SessionGrant::owner_authority>("owner_authority", false),
    field<&SessionGrant::sig>("sig", true),
};
constexpr RecordRule<SessionGrant> kGrant{"struct SessionGrant", "struct SessionGrant with 6 elements", kGrantFields};

constexpr std::array kJobFields = {
    field<&CuJob::op_id>("op_id", true),
    field<&CuJob::session_id>("session_id", true),
    field<&CuJob::op>("op", true),
    field<&CuJob::local_value>("local_value", false),
    field<&CuJob::narration>("narration", false),
    field<&CuJob::sig>("sig", true),
    field<&CuJob::elev_sig>("elev_sig", false),
};
constexpr RecordRule<CuJob> kJob{"struct CuJob", "struct CuJob with 7 elements", kJobFields};

// The field enumerations list the fields in table order, with Ignore last.
template <typename F, typename R>
F field_of(const RecordRule<R>& rule, std::string_view key) {
  std::optional<std::size_t> i = field_index(rule, key);
  return static_cast<F>(i ? *i : rule.fields.size());
}

}  // namespace
}  // namespace model

common::Result<std::optional<OwnerDestructiveAuthority>> read_owner_authority(const common::json::Value& value) {
  if (value.is_null()) return std::optional<OwnerDestructiveAuthority>();
  common::Result<OwnerDestructiveAuthority> authority = model::read_record(value, model::kAuthority, model::Source::Direct);
  if (!authority) return std::move(authority).error();
  return std::optional<OwnerDestructiveAuthority>(std::move(*authority));
}

common::Result<SessionGrant> read_session_grant(const common::json::Value& value) {
  return model::read_record(value, model::kGrant, model::Source::Direct);
}

common::Result<CuJob> read_cu_job(const common::json::Value& value) {
  return model::read_record(value, model::kJob, model::Source::Direct);
}

common::Result<RiskLevel> read_risk_level(const common::json::Value& value) {
  return model::read_enum<RiskLevel>(value, model::kRiskLevels);
}

common::Result<GrantBasis> read_grant_basis(const common::json::Value& value) {
  return model::read_enum<GrantBasis>(value, model::kGrantBases);
}

SessionGrantField session_grant_field(std::string_view key) {
  return model::field_of<SessionGrantField>(model::kGrant, key);
}

CuJobField cu_job_field(std::string_view key) { return model::field_of<CuJobField>(model::kJob, key); }

OwnerAuthorityField owner_authority_field(std::string_view key) {
  return model::field_of<OwnerAuthorityField>(model::kAuthority, key);
}

}  // namespace agent_core
