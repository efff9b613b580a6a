// The router's endpoints, statuses and texts, through a real socket.
#include <sodium.h>

#include "agent-core/bridge_envelope.h"
#include "agent-core/cu_fatal.h"
#include "eventually.h"
#include "platform/job.h"

#include <fstream>

using namespace std::string_literals;
#include "bridge_fixture.h"
#include "common/hex.h"
#include "common/text.h"

namespace agent_core::bridge_test {
namespace {

namespace json = common::json;


TEST_F(BridgeTest, DispatchStatusesAndTexts) {
  start_bridge();
  const std::string token_body = std::string("{\"token\":\"") + kToken + "\"}";
  struct Case {
    const char* name;
    std::string request;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"OPTIONS anywhere", "OPTIONS /whatever\r\n\r\n", 204, "<none>"},
      {"GET other path", "GET /context HTTP/1.1\r\n\r\n", 404, "unsupported endpoint"},
      {"GET status with query", "GET /status?x=1 HTTP/1.1\r\n\r\n", 404, "unsupported endpoint"},
      {"PUT status", "PUT /status HTTP/1.1\r\n\r\n", 404, "unsupported endpoint"},
      {"HEAD status", "HEAD /status HTTP/1.1\r\n\r\n", 404, "unsupported endpoint"},
      {"lowercase post", BridgeTest::post_text("/run-op", token_body).replace(0, 4, "post"), 404,
       "unsupported endpoint"},
      {"POST status with token", BridgeTest::post_text("/status", token_body), 404, "unsupported endpoint"},
      {"POST status without token", BridgeTest::post_text("/status", "{}"), 401,
       "desktop agent token missing or invalid"},
      {"not JSON", BridgeTest::post_text("/run-op", token_body + "x"), 401, "desktop agent token missing or invalid"},
      {"token number", BridgeTest::post_text("/run-op", R"({"token":12})"), 401,
       "desktop agent token missing or invalid"},
      {"array body", BridgeTest::post_text("/run-op", "[\"" + std::string(kToken) + "\"]"), 401,
       "desktop agent token missing or invalid"},
      {"token with space", BridgeTest::post_text("/run-op", std::string("{\"token\":\"") + kToken + " \"}"), 401,
       "desktop agent token missing or invalid"},
      {"token upper case", BridgeTest::post_text("/run-op", "{\"token\":\"" + common::ascii_upper(kToken) + "\"}"), 401,
       "desktop agent token missing or invalid"},
      {"unknown POST", BridgeTest::post_text("/nothing", token_body), 404, "unsupported endpoint"},
      {"unknown POST without token", BridgeTest::post_text("/nothing", "{}"), 401,
       "desktop agent token missing or invalid"},
      {"op absent", BridgeTest::post_text("/run-op", token_body), 200, "unsupported op: "},
      {"op unknown", BridgeTest::post_text("/run-op", std::string("{\"token\":\"") + kToken + "\",\"op\":\"launch\"}"),
       200, "unsupported op: launch"},
  };
  for (const Case& c : cases) {
    const Reply r = exchange(c.request);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(error_of(r), c.error) << c.name;
  }
  EXPECT_EQ(executor_->count(), 0u);
}

TEST_F(BridgeTest, StatusReportsAuthAndProof) {
  token_env_.emplace("KX_DESKTOP_AGENT_TOKEN", std::string(" ") + kToken + " ");
  start_bridge();
  unsigned char digest[32];
  const std::string whole = std::string(" ") + kToken + " ";
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(whole.data()), whole.size());
  const std::string proof = common::hex_encode(std::span<const std::uint8_t>(digest, 32));

  const Reply r = exchange("GET /status HTTP/1.1\r\n\r\n");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            R"({"auth":{"configured":true,"extensionId":"abcdefghijklmnopabcdefghijklmnop","mode":"token_required","pairingAvailable":false,"required":true},"available":true,"capabilities":["status","local_app_context","screen_capture_metadata","screen_capture_b64","input_action","unified_cu_op","unified_cu_result","unified_cu_run_readonly","unified_cu_act","unified_cu_batch","signed_session_grant","signed_cu_job","gateway_compatible_cu_job","unified_cu_finish","coordinate_selector_at_xy","windows_accessibility_adapter"],"installerBrokerProof":")" +
                proof +
                R"(","ok":true,"permissionDiagnostics":{"blocked":false,"platform":"windows","screenCaptureUsable":true,"visualEvidenceUsable":true,"windowObservationUsable":true},"platform":"windows","privacy":{"ocrText":"not_uploaded","rawAppContent":"hash_only","screenshots":"not_uploaded","windowTitle":"hash_only"},"protocolVersion":1,"transport":"desktop_agent_loopback","version":"0.2.13"})");

  // The same value, surrounding blanks included, authenticates.
  EXPECT_EQ(post("/run-op", "{\"token\":\"" + whole + "\",\"op\":\"list_windows\"}").status, 200);

  scope_alive_->store(false);
  const json::Value ended = exchange("GET /status HTTP/1.1\r\n\r\n").json();
  EXPECT_TRUE(member(ended, "installerBrokerProof").is_null());
  EXPECT_EQ(member(ended, "auth"), member(r.json(), "auth"));

  token_env_.emplace("KX_DESKTOP_AGENT_TOKEN", "  ");
  const json::Value unpaired = exchange("GET /status HTTP/1.1\r\n\r\n").json();
  EXPECT_EQ(json::write(member(unpaired, "auth")),
            R"({"configured":false,"extensionId":"abcdefghijklmnopabcdefghijklmnop","mode":"extension_pairing_required","pairingAvailable":true,"required":true})");
}

TEST_F(BridgeTest, ContextListsWindows) {
  executor_->respond = [](const std::string& op_id, const CuOp&) {
    CuResult r;
    r.op_id = op_id;
    r.output = "abc";
    return r;
  };
  start_bridge();
  const json::Value plain = post_with_token("/context", "").json();
  EXPECT_EQ(member(plain, "ok"), json::Value(true));
  EXPECT_EQ(plain.find("permissionDiagnostics"), nullptr);
  const json::Value& context = member(plain, "context");
  EXPECT_EQ(member(context, "windowList"), json::Value("abc"));
  EXPECT_EQ(member(context, "windowListHash"), json::Value("h1a47e90b"));
  EXPECT_EQ(member(context, "screenshotAttempted"), json::Value(false));
  EXPECT_EQ(context.find("screenshotUnavailableReason"), nullptr);
  EXPECT_EQ(member(context, "capturedAt").as_string()->rfind("unix:", 0), 0u);

  const json::Value shot = post_with_token("/context", R"("includeScreenshot":true)").json();
  EXPECT_EQ(member(member(shot, "context"), "screenshotAttempted"), json::Value(true));
  EXPECT_EQ(member(member(shot, "context"), "screenshotCaptured"), json::Value(false));
  EXPECT_EQ(member(member(shot, "context"), "screenshotUnavailableReason"),
            json::Value("call /run-op capture with a window"));
  ASSERT_EQ(executor_->count(), 2u);
  EXPECT_EQ(cu_op_kind(executor_->calls[0].second), CuOpKind::ListWindows);
}

TEST_F(BridgeTest, RunOpBuildsEachOperation) {
  start_bridge();
  const json::Value observed = post_with_token("/run-op", R"("op":"observe","window":"  Setup  ")").json();
  EXPECT_EQ(member(member(observed, "context"), "observed"), json::Value(true));
  EXPECT_EQ(member(member(observed, "context"), "elements"), json::Value("WIRE"));
  EXPECT_EQ(member(member(observed, "context"), "observationHash"), json::Value(*fnv_label("WIRE")));

  const json::Value captured = post_with_token("/run-op", R"("op":"capture")").json();
  EXPECT_EQ(json::write(member(captured, "context")),
            R"({"screenshotAttempted":true,"screenshotB64":"","screenshotByteCount":0,"screenshotCaptured":false,"screenshotHash":null})");

  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> generations = {
      {"-1", std::nullopt}, {"2.5", std::nullopt}, {"7.0", std::nullopt}, {"1e3", std::nullopt},
      {"\"7\"", std::nullopt}, {"7", 7}, {"18446744073709551615", 18446744073709551615ull}};
  for (const auto& [text, expected] : generations) {
    const Reply r = post_with_token(
        "/run-op", R"("op":"act","allowInput":true,"action":{"window":" W ","element":"e3","verb":"click","generation":)" +
                       text + "}");
    EXPECT_EQ(member(member(r.json(), "context"), "actionVerb"), json::Value("click")) << text;
    std::lock_guard lock(executor_->mutex);
    const auto& act = std::get<CuAct>(executor_->calls.back().second);
    EXPECT_EQ(act.generation, expected) << text;
    EXPECT_EQ(act.window, " W ");
    EXPECT_EQ(act.element, "e3");
    EXPECT_FALSE(act.background);
  }

  const std::size_t before = executor_->count();
  for (const char* allow : {R"("allowInput":"true")", R"("allowInput":false)", R"("allowInput":1)", R"("x":1)"}) {
    const json::Value refused =
        post_with_token("/run-op", std::string(R"("op":"act","action":{"verb":"click"},)") + allow).json();
    EXPECT_EQ(json::write(refused),
              R"({"available":true,"error":"desktop input rejected: allowInput was not true","ok":false,"privacy":{"ocrText":"not_uploaded","rawAppContent":"hash_only","screenshots":"not_uploaded","windowTitle":"hash_only"},"requiresLocalInputApproval":true,"transport":"desktop_agent_loopback"})");
  }
  EXPECT_EQ(error_of(post_with_token("/run-op", R"("op":"act","allowInput":true,"action":{"verb":7})")),
            "act requires action.verb");
  EXPECT_EQ(executor_->count(), before);

  std::lock_guard lock(executor_->mutex);
  EXPECT_EQ(std::get<CuObserve>(executor_->calls[0].second).target.window, "  Setup  ");
  EXPECT_EQ(std::get<CuCapture>(executor_->calls[1].second).target.window, "screen");
}

TEST_F(BridgeTest, GeneratedOpIdsAreConsecutive) {
  start_bridge();
  post_with_token("/run-op", R"("op":"list_windows")");
  post_with_token("/run-op", R"("op":"list_windows")");
  std::lock_guard lock(executor_->mutex);
  ASSERT_EQ(executor_->calls.size(), 2u);
  const auto number = [](const std::string& id) { return std::stoull(id.substr(7)); };
  EXPECT_EQ(executor_->calls[0].first.rfind("bridge-", 0), 0u);
  EXPECT_EQ(number(executor_->calls[1].first), number(executor_->calls[0].first) + 1);
  EXPECT_EQ(executor_->elev_sigs[0], std::nullopt);
}

TEST_F(BridgeTest, FatalFailureOfAnOperationBecomesAFailedResult) {
  executor_->respond = [](const std::string&, const CuOp& op) -> CuResult {
    if (cu_op_kind(op) == CuOpKind::Observe) throw CuFatalError("");
    throw CuFatalError("input thread stopped");
  };
  start_bridge();
  const json::Value r = post_with_token("/installer-cu", R"("cu":{"op":"list_windows"})").json();
  EXPECT_EQ(member(r, "status"), json::Value("failed"));
  EXPECT_EQ(member(r, "wire"), json::Value(""));
  const std::string output = *member(r, "output").as_string();
  EXPECT_EQ(output.rfind("bridge task join error: task ", 0), 0u) << output;
  EXPECT_TRUE(output.ends_with(" panicked with message \"input thread stopped\"")) << output;

  const json::Value quiet = post_with_token("/installer-cu", R"("cu":{"op":"observe","args":{"window":"w"}})").json();
  EXPECT_TRUE(member(quiet, "output").as_string()->ends_with(" panicked")) << json::write(quiet);
  // The bridge keeps serving.
  EXPECT_EQ(exchange("GET /status HTTP/1.1\r\n\r\n").status, 200);
}

TEST_F(BridgeTest, InstallerOperationAndStop) {
  executor_->respond = [](const std::string& op_id, const CuOp& op) {
    CuResult r;
    r.op_id = op_id;
    r.wire = "w";
    r.output = "o";
    if (cu_op_kind(op) == CuOpKind::Capture) {
      r.status = CuStatus::Failed;
      r.output = "installer broker permits only list_windows, observe, act, and finish";
    }
    if (cu_op_kind(op) == CuOpKind::Finish) {
      r.change = CuChange{"k", "t", "a", "b", "c", "r", true};
      r.screenshot_b64 = "QQ==";
    }
    return r;
  };
  start_bridge();
  const Reply listed = post_with_token("/installer-cu", R"("cu":["observe",{"window":"Setup"}])");
  ASSERT_EQ(listed.status, 200);
  const std::string op_id = *member(listed.json(), "op_id").as_string();
  EXPECT_EQ(listed.body, R"({"op_id":")" + op_id + R"(","output":"o","screenshot_b64":null,"status":"ok","wire":"w"})");

  const Reply refused = post_with_token("/installer-cu", R"("cu":{"op":"capture","args":{"window":"x"}})");
  EXPECT_EQ(refused.status, 200);
  EXPECT_EQ(member(refused.json(), "status"), json::Value("failed"));

  const Reply finished = post_with_token("/installer-cu", R"("cu":{"args":{"ok":true,"text":"t"},"op":"finish"})");
  EXPECT_EQ(json::write(member(finished.json(), "change")),
            R"({"action":"a","after_state":"c","before_state":"b","elevated":true,"rollback_status":"r","target":"t","target_kind":"k"})");
  EXPECT_EQ(member(finished.json(), "screenshot_b64"), json::Value("QQ=="));

  for (const char* bad : {"", R"("cu":null)", R"("cu":{"op":"observe"})", R"("cu":{"op":"dance"})"}) {
    const Reply r = post_with_token("/installer-cu", bad);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(error_of(r), "installer broker request has no valid CuOp") << bad;
  }

  const Reply stopping = post_with_token("/installer-stop", "");
  EXPECT_EQ(stopping.status, 200);
  EXPECT_EQ(stopping.body, R"({"ok":true,"stopping":true})");
  EXPECT_TRUE(stop_->load());
  EXPECT_EQ(served_.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST_F(BridgeTest, InstallerEndpointsAnswer404OnceTheScopeHasEnded) {
  start_bridge();
  scope_alive_->store(false);
  for (const char* path : {"/installer-cu", "/installer-stop"}) {
    const Reply r = post_with_token(path, R"("cu":{"op":"list_windows"})");
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(error_of(r), "unsupported endpoint");
  }
  EXPECT_FALSE(stop_->load());
  EXPECT_EQ(executor_->count(), 0u);
}

}  // namespace
}  // namespace agent_core::bridge_test

namespace agent_core {
namespace {

TEST(InstallerScope, LiveWhileTheJobHoldsAProcess) {
  ASSERT_EQ(platform::installer_job(), 0u);
  EXPECT_FALSE(installer_scope_active());

#ifndef _WIN32
  // A stand-in installer: a script that waits, started in a real job.
  const auto dir = std::filesystem::temp_directory_path() / ("kx-scope-" + std::to_string(platform::current_process_id()));
  std::filesystem::create_directories(dir);
  const auto program = dir / "installer.sh";
  {
    std::ofstream(program) << "#!/bin/sh\nsleep 60\n";
  }
  auto job = platform::create_kill_on_close_job();
  ASSERT_TRUE(job.ok()) << job.error().text;
  const auto started = platform::start_process_in_job(job->get(), {program, u"PATH=/usr/bin:/bin\0\0"s});
  ASSERT_TRUE(started.started()) << started.error.text;
  platform::exchange_installer_job(job->get());
  EXPECT_TRUE(installer_scope_active());

  ASSERT_TRUE(platform::terminate_job_processes(job->get(), 1).ok());
  EXPECT_TRUE(kx_test::eventually([&] { return !installer_scope_active(); }));
  platform::exchange_installer_job(0);
  std::filesystem::remove_all(dir);
#endif
}

}  // namespace
}  // namespace agent_core
