// Cloud-signed session grants and jobs, signed by a test key pair, sent over
// a real socket; the texts the signatures cover are pinned here.
#include <sodium.h>

#include <array>

#include "agent-core/bridge_envelope.h"
#include "agent-core/bridge_gateway.h"
#include "agent-core/signed_text.h"
#include "bridge_fixture.h"
#include "common/base64.h"
#include "common/clock.h"
#include "common/hex.h"
#include "common/text.h"

namespace agent_core::bridge_test {
namespace {

namespace json = common::json;

struct Signer {
  std::array<std::uint8_t, 32> pk{};
  std::array<std::uint8_t, 64> sk{};
  Signer() {
    if (sodium_init() < 0) abort();
    crypto_sign_keypair(pk.data(), sk.data());
  }
  std::string hex() const { return common::hex_encode(pk); }
  std::string sign(const std::string& text) const {
    std::array<std::uint8_t, 64> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                         sk.data());
    return common::base64_encode(sig);
  }
};

std::string q(std::string_view s) { return json::quoted(s); }

class GatewayTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    key_env_.emplace("KX_AGENT_CLOUD_PUBKEY_HEX", signer_.hex());
    fallback_env_.emplace("AGENT_CLOUD_PUBKEY_HEX", std::nullopt);
    common::set_unix_clock_for_testing([this] { return now_; });
    // Grants and op_ids are process-wide: every test uses names of its own.
    prefix_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    start_bridge();
  }
  void TearDown() override {
    BridgeTest::TearDown();
    common::set_unix_clock_for_testing({});
  }

  std::string grant_text(const std::string& session, std::int64_t expires, const std::string& risk) {
    const std::string risk_debug = risk == "safe" ? "Safe" : risk == "elevated" ? "Elevated" : "Destructive";
    return "grant|" + session + "|" + std::to_string(expires) + "|" + risk_debug + "|UserConsent|";
  }
  Reply grant(const std::string& session, std::int64_t expires, const std::string& risk) {
    const std::string sig = signer_.sign(grant_text(session, expires, risk));
    return post_with_token("/session-grant", R"("grant":{"session_id":)" + q(session) + R"(,"expires_unix":)" +
                                                 std::to_string(expires) + R"(,"max_risk":)" + q(risk) +
                                                 R"(,"sig":)" + q(sig) + "}");
  }
  // `op_json` is the canonical form of the operation.
  Reply job(const std::string& op_id, const std::string& session, const std::string& op_json,
            const std::string& extra = "") {
    const std::string sig = signer_.sign("cu|" + op_id + "|" + session + "|" + op_json);
    return post_with_token("/run-job", R"("job":{"op_id":)" + q(op_id) + R"(,"session_id":)" + q(session) +
                                           R"(,"op":)" + op_json + R"(,"sig":)" + q(sig) + extra + "}");
  }
  std::string id(const std::string& name) { return prefix_ + "-" + name; }

  Signer signer_;
  std::int64_t now_ = 1'800'000'000;
  std::string prefix_;
  std::optional<kx_test::ScopedEnv> key_env_, fallback_env_;
};

std::string code_of(const Reply& r) {
  const json::Value body = r.json();
  const auto* c = body.find("errorCode");
  return c && c->as_string() ? *c->as_string() : "<none>";
}
bool flag(const Reply& r, std::string_view key) { return *r.json().find(key)->as_bool(); }

TEST(SignedTexts, GoldenTexts) {
  auto grant = read_session_grant(*json::parse(
      R"({"session_id":"s1","expires_unix":-5,"max_risk":"destructive","basis":"owner_destructive","sig":"x",
          "owner_authority":{"tenant_id":"t","machine_id":"m","contract_id":"c","contract_version":3,
          "authorization_request_id":"a","operation":"o","command_id":"k"}})"));
  ASSERT_TRUE(grant.ok());
  EXPECT_EQ(grant_signing_text(*grant), "grant|s1|-5|Destructive|OwnerDestructive|t|m|c|3|a|o|k");

  auto job = read_cu_job(*json::parse(
      R"({"sig":"x","op":{"args":{"verb":"type","window":"Setup","element":"e4","value":"__KX_LOCAL_VALUE__"},"op":"act"},
          "session_id":"s1","op_id":"op-1"})"));
  ASSERT_TRUE(job.ok());
  EXPECT_EQ(job_signing_text(*job),
            R"(cu|op-1|s1|{"op":"act","args":{"window":"Setup","element":"e4","verb":"type","value":"__KX_LOCAL_VALUE__"}})");
}

TEST_F(GatewayTest, GrantAcceptedAnswer) {
  const Reply r = grant(id("s"), now_ + 1, "elevated");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            R"({"available":true,"capabilities":["status","local_app_context","screen_capture_metadata","screen_capture_b64","input_action","unified_cu_op","unified_cu_result","unified_cu_run_readonly","unified_cu_act","unified_cu_batch","signed_session_grant","signed_cu_job","gateway_compatible_cu_job","unified_cu_finish","coordinate_selector_at_xy","windows_accessibility_adapter"],"gatewayCompatible":true,"ok":true,"permissionDiagnostics":{"blocked":false,"platform":"windows","screenCaptureUsable":true,"visualEvidenceUsable":true,"windowObservationUsable":true},"privacy":{"ocrText":"not_uploaded","rawAppContent":"hash_only","screenshots":"not_uploaded","windowTitle":"hash_only"},"protocolVersion":1,"session":{"expiresUnix":1800000001,"maxRisk":"elevated","sessionId":")" +
                id("s") +
                R"("},"sessionAuthorized":true,"signatureVerified":true,"transport":"desktop_agent_loopback","version":"0.2.13"})");
  EXPECT_EQ(grant(id("far"), now_ + 10LL * 365 * 86400, "safe").status, 200);
  EXPECT_TRUE(flag(grant(id("far"), now_ + 10LL * 365 * 86400, "safe"), "ok"));
}

TEST_F(GatewayTest, GrantRefusals) {
  const Reply expired = grant(id("s"), now_, "safe");
  EXPECT_EQ(code_of(expired), "session_grant_not_authorized");
  EXPECT_EQ(error_of(expired), "signed session grant is expired");
  EXPECT_FALSE(flag(expired, "signatureVerified"));

  const Reply forged = post_with_token("/session-grant", R"("session_id":")" + id("s") +
                                                             R"(","expires_unix":1900000000,"max_risk":"safe","sig":")" +
                                                             signer_.sign("grant|other|1|Safe|UserConsent|") + "\"");
  EXPECT_EQ(code_of(forged), "session_grant_not_authorized");
  EXPECT_EQ(error_of(forged), "signed session grant signature did not verify");

  const Reply unreadable = post_with_token("/session-grant", R"("grant":{"session_id":"x"})");
  EXPECT_EQ(unreadable.status, 200);
  EXPECT_EQ(code_of(unreadable), "invalid_session_grant");

  const Reply piped = grant("a|b", now_ + 60, "safe");
  EXPECT_EQ(code_of(piped), "invalid_session_grant");
  SessionGrant piped_grant;
  piped_grant.session_id = "a|b";
  EXPECT_EQ(error_of(piped), check_grant_separators(piped_grant).error().text);

  key_env_.emplace("KX_AGENT_CLOUD_PUBKEY_HEX", std::nullopt);
  const Reply no_key = grant(id("s"), now_ + 60, "safe");
  EXPECT_EQ(code_of(no_key), "gateway_key_unavailable");
  EXPECT_EQ(error_of(no_key), "a pinned cloud public key is required for signed computer-use gateway jobs");
  EXPECT_FALSE(flag(no_key, "ok"));
  EXPECT_TRUE(flag(no_key, "gatewayCompatible"));
}

TEST_F(GatewayTest, KeySource) {
  struct Case {
    std::optional<std::string> primary, fallback;
    std::string error;  // empty: accepted
  };
  const std::string good = signer_.hex();
  const std::vector<Case> cases = {
      {"  " + common::ascii_upper(good) + "\n", std::nullopt, ""},
      {std::nullopt, good, ""},
      {"", good, "public key must be 32 bytes"},
      {"abc", std::nullopt, "Odd number of digits"},
      {"zz" + good.substr(2), std::nullopt, "Invalid character 'z' at position 0"},
      {good + "00", std::nullopt, "public key must be 32 bytes"},
      // y = 2 has no x on the curve.
      {"02" + std::string(62, '0'), std::nullopt, "signature error: Cannot decompress Edwards point"},
  };
  for (const Case& c : cases) {
    kx_test::ScopedEnv primary("KX_AGENT_CLOUD_PUBKEY_HEX", c.primary);
    kx_test::ScopedEnv fallback("AGENT_CLOUD_PUBKEY_HEX", c.fallback);
    auto key = load_cloud_public_key();
    if (c.error.empty()) {
      EXPECT_TRUE(key.ok()) << key.error().text;
    } else {
      ASSERT_FALSE(key.ok()) << c.error;
      EXPECT_EQ(key.error().text, c.error);
    }
  }
}

TEST_F(GatewayTest, SignatureText) {
  auto key = load_cloud_public_key();
  ASSERT_TRUE(key.ok());
  const std::string sig = signer_.sign("m");
  EXPECT_TRUE(verify_b64_signature(*key, "m", sig));
  EXPECT_FALSE(verify_b64_signature(*key, "n", sig));
  std::string url_safe = sig;
  for (char& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  if (url_safe != sig) {
    EXPECT_FALSE(verify_b64_signature(*key, "m", url_safe));
  }
  EXPECT_FALSE(verify_b64_signature(*key, "m", "-" + sig.substr(1)));
  const auto raw = *common::base64_decode(sig);
  EXPECT_FALSE(verify_b64_signature(*key, "m", common::base64_encode(std::span(raw).first(63))));
  std::vector<std::uint8_t> longer(raw);
  longer.push_back(0);
  EXPECT_FALSE(verify_b64_signature(*key, "m", common::base64_encode(longer)));
}

TEST_F(GatewayTest, JobRunsUnderACoveringGrant) {
  const std::string observe = R"({"op":"observe","args":{"window":"Setup"}})";
  ASSERT_TRUE(flag(grant(id("s"), now_ + 60, "safe"), "ok"));
  const Reply r = job(id("op1"), id("s"), observe, R"(,"elev_sig":"E","narration":"n")");
  ASSERT_EQ(r.status, 200);
  const json::Value body = r.json();
  EXPECT_EQ(json::write(member(body, "context")), R"({"acted":true,"actionVerb":"read_state","observationHash":")" +
                                                      *fnv_label("WIRE") + "\"}");
  EXPECT_EQ(json::write(member(body, "session")), R"({"risk":"safe","sessionId":")" + id("s") + "\"}");
  for (const char* key : {"ok", "gatewayCompatible", "signatureVerified", "sessionAuthorized"}) {
    EXPECT_EQ(member(body, key), json::Value(true)) << key;
  }
  std::lock_guard lock(executor_->mutex);
  ASSERT_EQ(executor_->calls.size(), 1u);
  EXPECT_EQ(executor_->calls[0].first, id("op1"));
  EXPECT_EQ(executor_->elev_sigs[0], "E");
}

TEST_F(GatewayTest, RiskCeilingAndGrantLife) {
  const std::string click = R"({"op":"act","args":{"window":"W","element":"e1","verb":"click","value":""}})";
  const std::string read = R"({"op":"act","args":{"window":"W","element":"e1","verb":"read_state","value":""}})";
  const std::string apply =
      R"({"op":"apply_change","args":{"hive":"HKLM","subkey":"S","name":"n","kind":"dword","value":"1"}})";
  ASSERT_TRUE(flag(grant(id("s"), now_ + 60, "safe"), "ok"));
  const Reply needs_more = job(id("click"), id("s"), click);
  EXPECT_EQ(code_of(needs_more), "cu_job_not_authorized");
  EXPECT_EQ(error_of(needs_more), "no active signed session grant authorizes this operation");
  EXPECT_TRUE(flag(needs_more, "signatureVerified"));
  EXPECT_FALSE(flag(needs_more, "sessionAuthorized"));
  EXPECT_TRUE(flag(job(id("read"), id("s"), read), "ok"));
  EXPECT_EQ(member(member(job(id("apply"), id("s"), apply).json(), "session"), "risk"), json::Value("safe"));

  ASSERT_TRUE(flag(grant(id("s"), now_ + 60, "elevated"), "ok"));
  const Reply clicked = job(id("click"), id("s"), click);  // refused above, so not recorded
  EXPECT_TRUE(flag(clicked, "ok"));
  EXPECT_EQ(member(member(clicked.json(), "session"), "risk"), json::Value("elevated"));

  // A later grant of the same session with a lower ceiling replaces it.
  ASSERT_TRUE(flag(grant(id("s"), now_ + 30, "safe"), "ok"));
  EXPECT_EQ(error_of(job(id("click2"), id("s"), click)), "no active signed session grant authorizes this operation");

  now_ += 30;  // the grant's expiry is now
  EXPECT_EQ(error_of(job(id("read2"), id("s"), read)), "no active signed session grant authorizes this operation");
  EXPECT_EQ(error_of(job(id("none"), id("nosession"), read)),
            "no active signed session grant authorizes this operation");
}

TEST_F(GatewayTest, ReplayAndSignatureRefusals) {
  const std::string list = R"({"op":"list_windows"})";
  ASSERT_TRUE(flag(grant(id("s"), now_ + 60, "safe"), "ok"));

  const std::string sig = signer_.sign("cu|" + id("op") + "|" + id("s") + "|" + R"({"op":"finish","args":{"ok":true,"text":""}})");
  const Reply bad = post_with_token("/run-job", R"("op_id":)" + q(id("op")) + R"(,"session_id":)" + q(id("s")) +
                                                    R"(,"op":)" + list + R"(,"sig":)" + q(sig));
  EXPECT_EQ(code_of(bad), "cu_job_not_authorized");
  EXPECT_EQ(error_of(bad), "signed computer-use job signature did not verify");
  EXPECT_FALSE(flag(bad, "signatureVerified"));

  EXPECT_TRUE(flag(job(id("op"), id("s"), list), "ok"));  // the forged attempt did not record it
  const Reply again = job(id("op"), id("s"), list);
  EXPECT_EQ(error_of(again), "duplicate signed computer-use op_id rejected");
  EXPECT_TRUE(flag(again, "signatureVerified"));
  ASSERT_TRUE(flag(grant(id("s"), now_ + 90, "safe"), "ok"));
  EXPECT_EQ(error_of(job(id("op"), id("s"), list)), "duplicate signed computer-use op_id rejected");

  // Array form, and the separator refusal before any signature check.
  const std::string array_sig = signer_.sign("cu|" + id("arr") + "|" + id("s") + "|" + list);
  EXPECT_TRUE(flag(post_with_token("/run-job", R"("job":[)" + q(id("arr")) + "," + q(id("s")) +
                                                   R"(,{"op":"list_windows"},null,"",)" + q(array_sig) + "]"),
                   "ok"));
  const Reply piped = job("x|y", id("s"), list);
  EXPECT_EQ(code_of(piped), "invalid_cu_job");
  CuJob sample;
  sample.op_id = "x|y";
  EXPECT_EQ(error_of(piped), check_job_separators(sample).error().text);
  EXPECT_EQ(code_of(post_with_token("/run-job", R"("job":{"op_id":"q"})")), "invalid_cu_job");
}

TEST_F(GatewayTest, OldestOpIdIsForgottenAfter1024Later) {
  const std::string list = R"({"op":"list_windows"})";
  ASSERT_TRUE(flag(grant(id("s"), now_ + 60, "safe"), "ok"));
  ASSERT_TRUE(flag(job(id("first"), id("s"), list), "ok"));
  for (int i = 0; i < 1023; ++i) ASSERT_TRUE(flag(job(id(std::to_string(i)), id("s"), list), "ok"));
  EXPECT_EQ(error_of(job(id("first"), id("s"), list)), "duplicate signed computer-use op_id rejected");
  ASSERT_TRUE(flag(job(id("one-more"), id("s"), list), "ok"));
  EXPECT_TRUE(flag(job(id("first"), id("s"), list), "ok"));
}

TEST_F(GatewayTest, LocalValueFillsOnlyTheSignedPlaceholder) {
  const std::string typed =
      R"({"op":"act","args":{"window":"W","element":"e2","verb":"type","value":"__KX_LOCAL_VALUE__"}})";
  const std::string clicked = R"({"op":"act","args":{"window":"W","element":"e2","verb":"click","value":""}})";
  ASSERT_TRUE(flag(grant(id("s"), now_ + 60, "elevated"), "ok"));

  EXPECT_EQ(error_of(job(id("a"), id("s"), typed)), "signed type action requires a local-only value");
  EXPECT_EQ(error_of(job(id("b"), id("s"), typed, R"(,"local_value":"")")), "local-only value must be non-empty");
  EXPECT_EQ(error_of(job(id("c"), id("s"), clicked, R"(,"local_value":"")")),
            "local-only value is allowed only for a signed type placeholder");
  // A refusal for the local value keeps the op_id used.
  EXPECT_EQ(error_of(job(id("a"), id("s"), typed, R"(,"local_value":"x")")),
            "duplicate signed computer-use op_id rejected");

  std::string value;
  for (int i = 0; i < 2500; ++i) value += "\xC3\xA9";
  const Reply ok = job(id("d"), id("s"), typed, R"(,"local_value":)" + q(value));
  EXPECT_TRUE(flag(ok, "ok"));
  EXPECT_EQ(member(member(ok.json(), "context"), "actionVerb"), json::Value("type"));
  std::lock_guard lock(executor_->mutex);
  ASSERT_EQ(executor_->calls.size(), 1u);
  EXPECT_EQ(std::get<CuAct>(executor_->calls[0].second).value, value.substr(0, 4000));
}

TEST_F(GatewayTest, FailedOperationIsNotARefusal) {
  executor_->respond = [](const std::string& op_id, const CuOp&) {
    CuResult r;
    r.op_id = op_id;
    r.status = CuStatus::Failed;
    r.output = "installer broker permits only list_windows, observe, act, and finish";
    return r;
  };
  ASSERT_TRUE(flag(grant(id("s"), now_ + 60, "safe"), "ok"));
  const Reply r = job(id("svc"), id("s"), R"({"op":"service_control","args":{"service":"x","action":"stop"}})");
  EXPECT_FALSE(flag(r, "ok"));
  EXPECT_TRUE(flag(r, "sessionAuthorized"));
  EXPECT_EQ(error_of(r), "installer broker permits only list_windows, observe, act, and finish");
  EXPECT_EQ(json::write(member(r.json(), "context")),
            R"({"acted":false,"actionVerb":"service_control","observationHash":null})");
}

}  // namespace
}  // namespace agent_core::bridge_test
