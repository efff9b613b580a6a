#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "agent-core/cu_job.h"
#include "json_text.h"
#include "common/json.h"

namespace agent_core {
namespace {

using kx_test::parsed;

template <typename T>
std::string error_of(const common::Result<T>& r) {
  return r.ok() ? std::string("<read without error>") : r.error().text;
}

struct FailCase {
  std::string_view input;
  std::string_view error;
};

constexpr std::string_view kRiskNames = "one of `safe`, `elevated`, `destructive`";
constexpr std::string_view kBasisNames =
    "one of `user_consent`, `fleet_policy`, `qualification_lab`, `owner_destructive`, `self_access`";

OwnerDestructiveAuthority authority() { return {"t", "m", "c", 7, "a", "o", "cmd"}; }

TEST(ReadSessionGrant, DefaultsAndOptionalMembers) {
  struct Case {
    std::string_view input;
    SessionGrant expected;
  };
  const Case cases[] = {
      {R"({"session_id":"s1","expires_unix":900,"max_risk":"elevated","sig":"AAA"})",
       {"s1", 900, RiskLevel::Elevated, GrantBasis::UserConsent, std::nullopt, "AAA"}},
      {R"({"session_id":"s1","expires_unix":900,"max_risk":"safe","sig":"","owner_authority":null,"zz":{"x":[]}})",
       {"s1", 900, RiskLevel::Safe, GrantBasis::UserConsent, std::nullopt, ""}},
      {R"({"session_id":"s","expires_unix":-5,"max_risk":{"elevated":null},"basis":{"fleet_policy":null},"sig":"x"})",
       {"s", -5, RiskLevel::Elevated, GrantBasis::FleetPolicy, std::nullopt, "x"}},
      {R"({"session_id":"s","expires_unix":1,"max_risk":"destructive","basis":"owner_destructive","sig":"x",
          "owner_authority":{"tenant_id":"t","machine_id":"m","contract_id":"c","contract_version":7,
                             "authorization_request_id":"a","operation":"o","command_id":"cmd","extra":1}})",
       {"s", 1, RiskLevel::Destructive, GrantBasis::OwnerDestructive, authority(), "x"}},
      {R"(["s",1,"destructive","owner_destructive",["t","m","c",7,"a","o","cmd"],"x"])",
       {"s", 1, RiskLevel::Destructive, GrantBasis::OwnerDestructive, authority(), "x"}},
      {R"(["s",0,"safe","user_consent",null,"x"])", {"s", 0, RiskLevel::Safe, GrantBasis::UserConsent, std::nullopt, "x"}},
      {R"({"session_id":"s","expires_unix":-9223372036854775808,"max_risk":"safe","sig":"a","sig":"b"})",
       {"s", INT64_MIN, RiskLevel::Safe, GrantBasis::UserConsent, std::nullopt, "b"}},
      {R"({"session_id":"s","expires_unix":9223372036854775807,"max_risk":"safe","sig":""})",
       {"s", INT64_MAX, RiskLevel::Safe, GrantBasis::UserConsent, std::nullopt, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    common::Result<SessionGrant> grant = read_session_grant(parsed(c.input));
    ASSERT_TRUE(grant.ok()) << grant.error().text;
    EXPECT_EQ(*grant, c.expected);
  }
}

TEST(ReadSessionGrant, Faults) {
  const FailCase cases[] = {
      {R"({"session_id":"s","expires_unix":1,"max_risk":"safe","basis":null,"sig":"x"})",
       "invalid type: null, expected string or map"},
      {R"({"session_id":"s","expires_unix":1,"max_risk":{"elevated":1},"sig":"x"})",
       "invalid type: integer `1`, expected unit"},
      {R"({"session_id":"s","expires_unix":1,"max_risk":{"elevated":{}},"sig":"x"})",
       "invalid type: map, expected unit"},
      {R"({"session_id":"s","expires_unix":1,"max_risk":{},"sig":"x"})",
       "invalid value: map, expected map with a single key"},
      {R"({"session_id":"s","expires_unix":1,"max_risk":"Safe","sig":"x"})",
       "unknown variant `Safe`, expected one of `safe`, `elevated`, `destructive`"},
      {R"({"session_id":"s","expires_unix":1,"max_risk":"safe","basis":"UserConsent","sig":"x"})",
       "unknown variant `UserConsent`, expected one of `user_consent`, `fleet_policy`, `qualification_lab`, "
       "`owner_destructive`, `self_access`"},
      {R"({"expires_unix":1,"max_risk":"safe"})", "missing field `session_id`"},
      {R"({"session_id":"s","max_risk":"safe","sig":"x"})", "missing field `expires_unix`"},
      {R"({"session_id":"s","expires_unix":1,"max_risk":"safe"})", "missing field `sig`"},
      {R"({"session_id":"s","expires_unix":1,"max_risk":"safe","sig":null})", "invalid type: null, expected a string"},
      {R"({"session_id":5,"expires_unix":1,"max_risk":"safe","sig":"x"})",
       "invalid type: integer `5`, expected a string"},
      // Members are judged in byte order before any missing field is named.
      {R"({"max_risk":"bad","expires_unix":"x"})", "invalid type: string \"x\", expected i64"},
      {R"({"max_risk":"bad","basis":null})", "invalid type: null, expected string or map"},
      {R"({"sig":1,"owner_authority":[]})", "invalid length 0, expected struct OwnerDestructiveAuthority with 7 elements"},
      {R"({"session_id":"s","expires_unix":1,"max_risk":"safe","sig":"x","owner_authority":5})",
       "invalid type: integer `5`, expected struct OwnerDestructiveAuthority"},
      {R"({"session_id":"s","expires_unix":1,"max_risk":"safe","sig":"x","owner_authority":"t"})",
       "invalid type: string \"t\", expected struct OwnerDestructiveAuthority"},
      {R"(["s",1,"safe","user_consent",null])", "invalid length 5, expected struct SessionGrant with 6 elements"},
      {R"(["s",1,"safe",null,null,"x"])", "invalid type: null, expected string or map"},
      {R"(["s",1,"safe"])", "invalid length 5, expected struct SessionGrant with 6 elements"},
      {R"(["s",1])", "invalid length 2, expected struct SessionGrant with 6 elements"},
      {R"([])", "invalid length 0, expected struct SessionGrant with 6 elements"},
      {R"(["s",1,"safe","user_consent",null,"x",null])", "invalid length 7, expected fewer elements in array"},
      {R"(["s",1,"Safe","user_consent",null,"x",null])", "unknown variant `Safe`, expected one of `safe`, `elevated`, `destructive`"},
      {R"("grant")", "invalid type: string \"grant\", expected struct SessionGrant"},
      {R"(null)", "invalid type: null, expected struct SessionGrant"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(error_of(read_session_grant(parsed(c.input))), c.error);
  }
}

TEST(ReadSessionGrant, ExpiryIsASigned64BitInteger) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"1.5", "invalid type: floating point `1.5`, expected i64"},
      {"1e3", "invalid type: floating point `1000.0`, expected i64"},
      {"-0", "invalid type: floating point `-0.0`, expected i64"},
      {R"("900")", "invalid type: string \"900\", expected i64"},
      {"null", "invalid type: null, expected i64"},
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"18446744073709551615", "invalid value: integer `18446744073709551615`, expected i64"},
      {"-9223372036854775809", "invalid type: floating point `-9223372036854775808.0`, expected i64"},
  };
  for (const auto& [expires, error] : cases) {
    std::string input = R"({"session_id":"s","max_risk":"safe","sig":"x","expires_unix":)" + std::string(expires) + "}";
    SCOPED_TRACE(input);
    EXPECT_EQ(error_of(read_session_grant(parsed(input))), error);
  }
}

TEST(ReadOwnerAuthority, FormsAndContractVersionRange) {
  common::Result<std::optional<OwnerDestructiveAuthority>> none = read_owner_authority(parsed("null"));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  common::Result<std::optional<OwnerDestructiveAuthority>> max =
      read_owner_authority(parsed(R"(["t","m","c",4294967295,"a","o","cmd"])"));
  ASSERT_TRUE(max.ok()) << max.error().text;
  EXPECT_EQ((*max)->contract_version, 4294967295u);

  const FailCase cases[] = {
      {R"(["t","m","c",4294967296,"a","o","cmd"])", "invalid value: integer `4294967296`, expected u32"},
      {R"(["t","m","c",-1,"a","o","cmd"])", "invalid value: integer `-1`, expected u32"},
      {R"(["t","m","c",7.0,"a","o","cmd"])", "invalid type: floating point `7.0`, expected u32"},
      {R"(["t","m","c","7","a","o","cmd"])", "invalid type: string \"7\", expected u32"},
      {R"(["t","m","c",7,"a","o"])", "invalid length 6, expected struct OwnerDestructiveAuthority with 7 elements"},
      {R"(["t","m","c",7,"a","o","cmd",null])", "invalid length 8, expected fewer elements in array"},
      {R"({"tenant_id":"t","machine_id":"m","contract_id":"c","contract_version":7,"operation":"o","command_id":"x"})",
       "missing field `authorization_request_id`"},
      {R"({"command_id":5,"tenant_id":6})", "invalid type: integer `5`, expected a string"},
      {R"(true)", "invalid type: boolean `true`, expected struct OwnerDestructiveAuthority"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(error_of(read_owner_authority(parsed(c.input))), c.error);
  }
}

TEST(ReadEnumerations, EveryNameInBothForms) {
  const std::pair<std::string_view, RiskLevel> levels[] = {
      {"safe", RiskLevel::Safe}, {"elevated", RiskLevel::Elevated}, {"destructive", RiskLevel::Destructive}};
  for (const auto& [name, level] : levels) {
    SCOPED_TRACE(name);
    std::string as_string = common::json::quoted(name);
    EXPECT_EQ(*read_risk_level(parsed(as_string)), level);
    EXPECT_EQ(*read_risk_level(parsed("{" + as_string + ":null}")), level);
  }
  const std::pair<std::string_view, GrantBasis> bases[] = {
      {"user_consent", GrantBasis::UserConsent},
      {"fleet_policy", GrantBasis::FleetPolicy},
      {"qualification_lab", GrantBasis::QualificationLab},
      {"owner_destructive", GrantBasis::OwnerDestructive},
      {"self_access", GrantBasis::SelfAccess},
  };
  for (const auto& [name, basis] : bases) {
    SCOPED_TRACE(name);
    std::string as_string = common::json::quoted(name);
    EXPECT_EQ(*read_grant_basis(parsed(as_string)), basis);
    EXPECT_EQ(*read_grant_basis(parsed("{" + as_string + ":null}")), basis);
  }
  EXPECT_LT(RiskLevel::Safe, RiskLevel::Elevated);
  EXPECT_LT(RiskLevel::Elevated, RiskLevel::Destructive);
}

TEST(ReadEnumerations, Faults) {
  EXPECT_EQ(error_of(read_risk_level(parsed("2"))), "invalid type: integer `2`, expected string or map");
  EXPECT_EQ(error_of(read_risk_level(parsed(R"(["safe"])"))), "invalid type: sequence, expected string or map");
  EXPECT_EQ(error_of(read_risk_level(parsed(R"({"safe":null,"elevated":null})"))),
            "invalid value: map, expected map with a single key");
  EXPECT_EQ(error_of(read_risk_level(parsed(R"({"SAFE":1})"))),
            "unknown variant `SAFE`, expected " + std::string(kRiskNames));
  EXPECT_EQ(error_of(read_grant_basis(parsed(R"("")"))), "unknown variant ``, expected " + std::string(kBasisNames));
  EXPECT_EQ(error_of(read_grant_basis(parsed(R"({"self_access":"x"})"))),
            "invalid type: string \"x\", expected unit");
}

TEST(ReadCuJob, DefaultsAndOptionalMembers) {
  struct Case {
    std::string_view input;
    CuJob expected;
  };
  const CuOp list = CuListWindows{};
  const Case cases[] = {
      {R"({"op_id":"j1","session_id":"s1","op":{"op":"list_windows"},"sig":"AA=="})",
       {"j1", "s1", list, std::nullopt, "", "AA==", std::nullopt}},
      {R"({"op_id":"","session_id":"","op":["list_windows",null],"sig":"","local_value":null,"elev_sig":null,
          "narration":"n","other":[1,2]})",
       {"", "", list, std::nullopt, "n", "", std::nullopt}},
      {R"({"op_id":"j","session_id":"s","op":{"op":"observe","args":{"window":"W"}},"sig":"x","local_value":"",
          "elev_sig":"e"})",
       {"j", "s", CuObserve{{"W"}}, std::string(), "", "x", std::string("e")}},
      {R"(["j","s",{"op":"list_windows"},null,"","x"])", {"j", "s", list, std::nullopt, "", "x", std::nullopt}},
      {R"(["j","s",["list_windows",null],"lv","n","x","e"])",
       {"j", "s", list, std::string("lv"), "n", "x", std::string("e")}},
      {R"({"op_id":"j","session_id":"s","op":{"op":"list_windows"},"sig":"first","sig":"last"})",
       {"j", "s", list, std::nullopt, "", "last", std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    common::Result<CuJob> job = read_cu_job(parsed(c.input));
    ASSERT_TRUE(job.ok()) << job.error().text;
    EXPECT_TRUE(*job == c.expected);
  }
}

TEST(ReadCuJob, Faults) {
  const FailCase cases[] = {
      {R"({"op_id":"j","session_id":"s","op":{"op":"list_windows"},"sig":"x","narration":null})",
       "invalid type: null, expected a string"},
      {R"({"op_id":"j","session_id":"s","op":{"op":"list_windows"},"sig":"x","local_value":5})",
       "invalid type: integer `5`, expected a string"},
      {R"({"op_id":"j","session_id":"s","op":{"op":"list_windows"},"sig":"x","elev_sig":false})",
       "invalid type: boolean `false`, expected a string"},
      {R"({"op_id":"j","session_id":"s","op":{"op":"list_windows"}})", "missing field `sig`"},
      {R"({"op_id":"j","session_id":"s","sig":"x"})", "missing field `op`"},
      {R"({"sig":"x"})", "missing field `op_id`"},
      // The operation's own messages pass through unchanged.
      {R"({"op_id":"j","session_id":"s","op":{"op":"finish"},"sig":"x"})", "missing field `args`"},
      {R"({"op_id":"j","session_id":"s","op":{"args":{}},"sig":"x"})", "missing field `op`"},
      {R"({"op_id":"j","session_id":"s","op":"list_windows","sig":"x"})",
       "invalid type: string \"list_windows\", expected adjacently tagged enum CuOp"},
      {R"({"op_id":"j","session_id":"s","op":null,"sig":"x"})",
       "invalid type: null, expected adjacently tagged enum CuOp"},
      {R"(["j","s",["observe",{"window":"W"},1],null,"","x"])", "invalid length 3, expected fewer elements in array"},
      // Byte order of member names decides which fault is seen first.
      {R"({"session_id":5,"op":{"op":"act","args":{"window":"W"}}})", "missing field `element`"},
      {R"({"op":{"op":"bogus"},"narration":null})", "invalid type: null, expected a string"},
      {R"({"sig":null,"op_id":1})", "invalid type: integer `1`, expected a string"},
      {R"(["j","s",{"op":"list_windows"},null,""])", "invalid length 5, expected struct CuJob with 7 elements"},
      {R"(["j","s",{"op":"list_windows"}])", "invalid length 5, expected struct CuJob with 7 elements"},
      {R"(["j","s"])", "invalid length 2, expected struct CuJob with 7 elements"},
      {R"(["j","s",{"op":"list_windows"},null,"","x",null,null])", "invalid length 8, expected fewer elements in array"},
      {R"(["j","s",{"op":"list_windows"},null,null,"x"])", "invalid type: null, expected a string"},
      {R"(1)", "invalid type: integer `1`, expected struct CuJob"},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(error_of(read_cu_job(parsed(c.input))), c.error);
  }
}

TEST(RecordFields, KeysMapToTheirFieldsExactly) {
  EXPECT_EQ(cu_job_field("op_id"), CuJobField::OpId);
  EXPECT_EQ(cu_job_field("op"), CuJobField::Op);
  EXPECT_EQ(cu_job_field("elev_sig"), CuJobField::ElevSig);
  EXPECT_EQ(cu_job_field("Op"), CuJobField::Ignore);
  EXPECT_EQ(cu_job_field("op "), CuJobField::Ignore);
  EXPECT_EQ(session_grant_field("expires_unix"), SessionGrantField::ExpiresUnix);
  EXPECT_EQ(session_grant_field("owner_authority"), SessionGrantField::OwnerAuthority);
  EXPECT_EQ(session_grant_field("sig"), SessionGrantField::Sig);
  EXPECT_EQ(session_grant_field(""), SessionGrantField::Ignore);
  EXPECT_EQ(owner_authority_field("contract_version"), OwnerAuthorityField::ContractVersion);
  EXPECT_EQ(owner_authority_field("command_id"), OwnerAuthorityField::CommandId);
  EXPECT_EQ(owner_authority_field("commandId"), OwnerAuthorityField::Ignore);
}

}  // namespace
}  // namespace agent_core
