// The fixed answer pieces, written exactly as a caller receives them.
#include <gtest/gtest.h>

#include "agent-core/bridge_envelope.h"

namespace agent_core {
namespace {

namespace json = common::json;

constexpr char kDiagnostics[] =
    R"("permissionDiagnostics":{"blocked":false,"platform":"windows","screenCaptureUsable":true,"visualEvidenceUsable":true,"windowObservationUsable":true})";
constexpr char kPrivacy[] =
    R"("privacy":{"ocrText":"not_uploaded","rawAppContent":"hash_only","screenshots":"not_uploaded","windowTitle":"hash_only"})";
constexpr char kCapabilities[] =
    R"("capabilities":["status","local_app_context","screen_capture_metadata","screen_capture_b64","input_action","unified_cu_op","unified_cu_result","unified_cu_run_readonly","unified_cu_act","unified_cu_batch","signed_session_grant","signed_cu_job","gateway_compatible_cu_job","unified_cu_finish","coordinate_selector_at_xy","windows_accessibility_adapter"])";

TEST(BridgeEnvelope, ErrorBodyGolden) {
  EXPECT_EQ(json::write(json::Value(error_body("x"))),
            std::string(R"({"available":true,"error":"x","ok":false,)") + kDiagnostics + "," + kPrivacy +
                R"(,"transport":"desktop_agent_loopback"})");
}

TEST(BridgeEnvelope, OpResultBodyGolden) {
  CuResult failed;
  failed.op_id = "bridge-9";
  failed.status = CuStatus::Failed;
  failed.wire = "W";
  failed.output = "it broke";
  failed.screenshot_b64 = "AAAA";
  EXPECT_EQ(json::write(json::Value(op_result_body(failed, json::Value(json::Object{{"z", 1}})))),
            std::string(R"({"available":true,)") + kCapabilities +
                R"(,"context":{"z":1},"error":"it broke","ok":false,"output":"it broke",)" + kDiagnostics + "," +
                kPrivacy + R"(,"protocolVersion":1,"transport":"desktop_agent_loopback","version":"0.2.13","wire":"W"})");

  CuResult ok;
  ok.output = "done";
  const json::Value body(op_result_body(ok, json::Value()));
  EXPECT_EQ(*body.find("ok"), json::Value(true));
  EXPECT_TRUE(body.find("error")->is_null());
  EXPECT_EQ(*body.find("output"), json::Value("done"));
  EXPECT_TRUE(body.find("context")->is_null());
}

TEST(BridgeEnvelope, FnvLabels) {
  EXPECT_EQ(fnv_label("abc"), "h1a47e90b");
  EXPECT_EQ(fnv_label(""), std::nullopt);
  EXPECT_TRUE(fnv_label_value("").is_null());
  EXPECT_EQ(fnv_label("a")->size(), 9u);
  // Leading zeros are kept: find a text whose hash is below 0x10000000.
  for (int i = 0;; ++i) {
    auto label = fnv_label("t" + std::to_string(i));
    if ((*label)[1] == '0') {
      EXPECT_EQ(label->size(), 9u);
      break;
    }
  }
}

TEST(BridgeEnvelope, TargetLabel) {
  const std::string title200(200, 'T');
  std::string four_byte;
  for (int i = 0; i < 170; ++i) four_byte += "\xF0\x9F\x98\x80";
  struct Case {
    const char* name;
    json::Value body;
    std::string label;
  };
  const std::vector<Case> cases = {
      {"spaces kept", json::Object{{"window", "  Setup  "}}, "  Setup  "},
      {"blank", json::Object{{"window", "   "}}, "screen"},
      {"action window", json::Object{{"action", json::Object{{"window", "Wizard"}}}}, "Wizard"},
      {"window not text hides action",
       json::Object{{"window", 7}, {"action", json::Object{{"window", "Wizard"}}}}, "screen"},
      {"null window hides action", json::Object{{"window", nullptr}, {"action", json::Object{{"window", "W"}}}},
       "screen"},
      {"cut to 160", json::Object{{"window", title200}}, std::string(160, 'T')},
      {"160 scalars", json::Object{{"window", four_byte}}, four_byte.substr(0, 640)},
      {"not an object", json::Array{json::Value("window")}, "screen"},
      {"nothing", json::Object{}, "screen"},
  };
  for (const Case& c : cases) EXPECT_EQ(target_label(c.body), c.label) << c.name;
}

TEST(BridgeEnvelope, RiskNames) {
  EXPECT_EQ(risk_name(RiskLevel::Safe), "safe");
  EXPECT_EQ(risk_name(RiskLevel::Elevated), "elevated");
  EXPECT_EQ(risk_name(RiskLevel::Destructive), "destructive");
}

}  // namespace
}  // namespace agent_core
