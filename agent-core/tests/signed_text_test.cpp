#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "agent-core/cu_job.h"
#include "json_text.h"
#include "agent-core/cu_op.h"
#include "agent-core/signed_text.h"
#include "common/json.h"

namespace agent_core {
namespace {

using kx_test::parsed;

SessionGrant grant(std::string session, std::int64_t expires, RiskLevel risk = RiskLevel::Elevated,
                   GrantBasis basis = GrantBasis::UserConsent,
                   std::optional<OwnerDestructiveAuthority> owner = std::nullopt) {
  return SessionGrant{std::move(session), expires, risk, basis, std::move(owner), "sig"};
}

TEST(GrantSigningText, FieldsInOrderWithTheTextNames) {
  const OwnerDestructiveAuthority owner{"ten", "mach", "con", 7, "auth", "wipe", "cmd"};
  const std::pair<SessionGrant, std::string_view> cases[] = {
      {grant("s1", 900), "grant|s1|900|Elevated|UserConsent|"},
      {grant("s", -5, RiskLevel::Safe), "grant|s|-5|Safe|UserConsent|"},
      {grant("s", 0, RiskLevel::Destructive, GrantBasis::FleetPolicy), "grant|s|0|Destructive|FleetPolicy|"},
      {grant("s", INT64_MIN, RiskLevel::Safe, GrantBasis::QualificationLab),
       "grant|s|-9223372036854775808|Safe|QualificationLab|"},
      {grant("s", INT64_MAX, RiskLevel::Safe, GrantBasis::SelfAccess), "grant|s|9223372036854775807|Safe|SelfAccess|"},
      {grant("s", 1, RiskLevel::Destructive, GrantBasis::OwnerDestructive, owner),
       "grant|s|1|Destructive|OwnerDestructive|ten|mach|con|7|auth|wipe|cmd"},
      {grant("s", 1, RiskLevel::Destructive, GrantBasis::OwnerDestructive,
             OwnerDestructiveAuthority{"", "", "", 0, "", "", ""}),
       "grant|s|1|Destructive|OwnerDestructive||||0|||"},
      // Fields go in verbatim: no escaping of the separator, UTF-8 as it is.
      {grant("a|b caf\xC3\xA9", 2), "grant|a|b caf\xC3\xA9|2|Elevated|UserConsent|"},
  };
  for (const auto& [g, text] : cases) EXPECT_EQ(grant_signing_text(g), text);
}

TEST(GrantSigningText, SigIsNotCoveredButBasisAndAuthorityAre) {
  SessionGrant a = grant("s", 5);
  SessionGrant b = a;
  b.sig = "other";
  EXPECT_EQ(grant_signing_text(a), grant_signing_text(b));
  b.basis = GrantBasis::SelfAccess;
  EXPECT_NE(grant_signing_text(a), grant_signing_text(b));
}

TEST(GrantSigningText, BuiltFromTheRecordAsRead) {
  common::Result<SessionGrant> g = read_session_grant(parsed(
      R"({"sig":"zz","max_risk":{"destructive":null},"expires_unix":77,"session_id":"s",
          "owner_authority":["t","m","c",4294967295,"a","o","x"],"basis":"self_access"})"));
  ASSERT_TRUE(g.ok()) << g.error().text;
  EXPECT_EQ(grant_signing_text(*g), "grant|s|77|Destructive|SelfAccess|t|m|c|4294967295|a|o|x");
}

TEST(EnumerationTextNames, DifferFromTheJsonNames) {
  EXPECT_EQ(risk_level_debug(RiskLevel::Safe), "Safe");
  EXPECT_EQ(risk_level_debug(RiskLevel::Elevated), "Elevated");
  EXPECT_EQ(risk_level_debug(RiskLevel::Destructive), "Destructive");
  EXPECT_EQ(grant_basis_debug(GrantBasis::UserConsent), "UserConsent");
  EXPECT_EQ(grant_basis_debug(GrantBasis::FleetPolicy), "FleetPolicy");
  EXPECT_EQ(grant_basis_debug(GrantBasis::QualificationLab), "QualificationLab");
  EXPECT_EQ(grant_basis_debug(GrantBasis::OwnerDestructive), "OwnerDestructive");
  EXPECT_EQ(grant_basis_debug(GrantBasis::SelfAccess), "SelfAccess");
  EXPECT_EQ(owner_authority_text(std::nullopt), "");
}

TEST(JobSigningText, CoversIdsAndCanonicalOperationOnly) {
  CuJob job{"j1", "s1", CuListWindows{}, std::nullopt, "", "sig", std::nullopt};
  EXPECT_EQ(job_signing_text(job), R"(cu|j1|s1|{"op":"list_windows"})");
  EXPECT_EQ(job_signing_text("j1", "s1", CuListWindows{}), R"(cu|j1|s1|{"op":"list_windows"})");

  CuJob with_extras = job;
  with_extras.local_value = "secret";
  with_extras.narration = "doing things";
  with_extras.sig = "other";
  with_extras.elev_sig = "elev";
  EXPECT_EQ(job_signing_text(with_extras), job_signing_text(job));

  CuJob act = job;
  act.op = CuAct{"Setup", 4, "e2", "type", "__KX_LOCAL_VALUE__", true};
  EXPECT_EQ(job_signing_text(act),
            R"(cu|j1|s1|{"op":"act","args":{"window":"Setup","generation":4,"element":"e2","verb":"type","value":"__KX_LOCAL_VALUE__","background":true}})");
  act.op = CuAct{"Setup", std::nullopt, "e2", "click", "", false};
  EXPECT_EQ(job_signing_text(act),
            R"(cu|j1|s1|{"op":"act","args":{"window":"Setup","element":"e2","verb":"click","value":""}})");
}

TEST(JobSigningText, ReceivedSpellingOfTheJobDoesNotMatter) {
  const std::string_view expected =
      "cu|j\xC3\xA9|s|{\"op\":\"act\",\"args\":{\"window\":\"W\",\"element\":\"e1\",\"verb\":\"click\",\"value\":\"\"}}";
  const std::string_view inputs[] = {
      R"({"op_id":"j\u00e9","session_id":"s","sig":"x","op":{"op":"act","args":{"window":"W","element":"e1","verb":"click"}}})",
      R"( { "sig" : "y" , "narration" : "n" , "local_value" : "v" , "elev_sig" : "e" , "session_id" : "s" ,
            "op" : { "args" : { "background" : false , "generation" : null , "value" : "" , "verb" : "click" ,
                                "element" : "e1" , "window" : "W" , "extra" : [ ] } , "op" : "act" } ,
            "op_id" : "j)"
      "\xC3\xA9"
      R"(" } )",
      R"(["j\u00e9","s",["act",["W",null,"e1","click"]],null,"","x"])",
  };
  for (std::string_view input : inputs) {
    SCOPED_TRACE(input);
    common::Result<CuJob> job = read_cu_job(parsed(input));
    ASSERT_TRUE(job.ok()) << job.error().text;
    EXPECT_EQ(job_signing_text(*job), expected);
  }
}

// The unescaped separator lets one signed text stand for two different
// splits of its fields; records whose ids hold it are refused outright.
TEST(SeparatorChecks, RefuseIdsThatHoldTheSeparator) {
  CuJob signed_job{"x", "y|z", CuListWindows{}, std::nullopt, "", "sig", std::nullopt};
  CuJob replayed = signed_job;
  replayed.op_id = "x|y";
  replayed.session_id = "z";
  ASSERT_EQ(job_signing_text(signed_job), job_signing_text(replayed));

  common::Status first = check_job_separators(signed_job);
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().text, "signed computer-use job session_id must not contain \"|\"");
  common::Status second = check_job_separators(replayed);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().text, "signed computer-use job op_id must not contain \"|\"");

  EXPECT_TRUE(check_job_separators(CuJob{"j-1", "s.1 \xC3\xA9", CuListWindows{}, std::nullopt, "", "", std::nullopt}).ok());
  EXPECT_TRUE(check_job_separators(CuJob{"", "", CuListWindows{}, std::nullopt, "", "", std::nullopt}).ok());
  // Fields outside the signed ids may hold the separator.
  CuJob other_fields{"j", "s", CuAct{"a|b", std::nullopt, "c|d", "click", "|", false}, "|", "|", "|", "|"};
  EXPECT_TRUE(check_job_separators(other_fields).ok());

  common::Status g = check_grant_separators(grant("s|1", 5));
  ASSERT_FALSE(g.ok());
  EXPECT_EQ(g.error().text, "signed session grant session_id must not contain \"|\"");
  EXPECT_TRUE(check_grant_separators(grant("s1", 5)).ok());
}

TEST(OpChangesDesktop, OnlyLaunchAndActsThatDoMoreThanRead) {
  const std::pair<CuOp, bool> cases[] = {
      {CuListWindows{}, false},
      {CuObserve{{"W"}}, false},
      {CuCapture{{"W"}}, false},
      {CuAct{"W", std::nullopt, "e1", "read_state", "", false}, false},
      {CuAct{"W", std::nullopt, "e1", "click", "", false}, true},
      {CuAct{"W", std::nullopt, "e1", "Read_State", "", false}, true},
      {CuAct{"W", std::nullopt, "e1", "read_state ", "", false}, true},
      {CuAct{"W", std::nullopt, "e1", "", "", false}, true},
      {CuScript{"Get-Date"}, false},
      {CuLaunch{"notepad"}, true},
      {CuBatch{"W", std::nullopt, {}}, false},
      {CuBatch{"W", std::nullopt, {{"e1", "read_state", ""}, {"e2", "read_state", ""}}}, false},
      {CuBatch{"W", std::nullopt, {{"e1", "read_state", ""}, {"e2", "click", ""}}}, true},
      {CuBatch{"W", std::nullopt, {{"e1", "READ_STATE", ""}}}, true},
      {CuApplyChange{"H", "S", "N", "K", "V"}, false},
      {CuMacSetting{"d", "k", "kind", "v", true}, false},
      {CuServiceControl{"S", CuServiceAction::Stop}, false},
      {CuRequestReboot{"m"}, false},
      {CuFinish{true, "t"}, false},
  };
  for (const auto& [op, changes] : cases) {
    SCOPED_TRACE(op.index());
    EXPECT_EQ(op_changes_desktop(op), changes);
  }
}

}  // namespace
}  // namespace agent_core
