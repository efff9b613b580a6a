// The interactive installer road through the real programs: a copy of the
// helper serving its pipe, the broker beside it started by the launch verb,
// the signed installer it downloads from a local HTTPS store, and the bridge
// it serves to the holder of the token the helper answered with.
#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "actions/artifacts.h"
#include "bridge_client.h"
#include "common/clock.h"
#include "common/hex.h"
#include "common/json.h"
#include "elev_signing.h"
#include "elevation-protocol/response.h"
#include "eventually.h"
#include "fake_programs.h"
#include "helper_program.h"
#include "installer_world.h"
#include "pipe_client.h"
#include "scoped_env.h"
#include "sim_app.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kx_test::http::Reply;

using kx_test::eventually;

bool running(const fs::path& program) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "exe", ec) == program && !ec) return true;
  }
  return false;
}

class HelperBrokerRoad : public kx_test::InstallerWorldSuite {
 protected:
  void SetUp() override {
    world_->install_shims(fakes_.bin());
    world_->set_mode("ok");
    fs::copy_file(fs::path(KX_BIN_DIR) / "tavrelon-installer-broker", copy_.dir() / "tavrelon-installer-broker");
    fs::create_directories(copy_.machine() / "session");
    std::ofstream(copy_.machine() / "session" / "active") << "1\n";
    helper_ = copy_.start({"console", cloud_.public_hex()});
    ASSERT_TRUE(helper_->wait_listening()) << helper_->err();
  }

  // The wizard carrying its scene and the helper's machine, signed and served.
  std::string publish_wizard() {
    fs::path out = fakes_.dir() / "wizard.exe";
    kx_test::sim::write_installer(out.string() + ".payload",
                                  kx_test::sim::read_text(kx_test::sim::scene_file("wizard.json")), copy_.machine());
    return world_->publish(world_->signed_installer(out, "signer"));
  }

  elevation::ElevResponse launch(const std::string& op_id, const std::string& digest) {
    elevation::InteractiveInstallerLaunch verb{common::unix_now() + 300, actions::artifact_url_for(digest, ".exe"),
                                               digest, world_->thumbprint("signer")};
    auto reply = kx_test::exchange(copy_.socket(), kx_test::request_body(cloud_.sign(op_id, verb)));
    EXPECT_TRUE(reply);
    auto response = elevation::read_elev_response(reply.value_or(""));
    EXPECT_TRUE(response.ok()) << reply.value_or("");
    return response.ok() ? *response : elevation::ElevResponse{};
  }

  fs::path staged(const std::string& op) const {
    return copy_.dir() / "interactive-staging" / ("tavrelon-interactive-" + op + ".exe");
  }

  kx_test::fake::FakeProgramDir fakes_;
  kx_test::ScopedEnv no_key_setting_{"KX_CLOUD_PUBLIC_HEX", std::nullopt};
  kx_test::HelperCopy copy_;
  kx_test::CloudKey cloud_ = kx_test::CloudKey::fresh();
  std::unique_ptr<kx_test::RunningHelper> helper_;
};

TEST_F(HelperBrokerRoad, TheLaunchVerbStartsTheBrokerThatServesTheVerifiedInstaller) {
  const elevation::ElevResponse answer = launch("op-road", publish_wizard());
  ASSERT_TRUE(answer.ok) << answer.message;
  auto message = common::json::parse(answer.message);
  ASSERT_TRUE(message.ok()) << answer.message;
  const std::string bind = *message->find("broker_bind")->as_string();
  const std::string token = *message->find("broker_token")->as_string();
  const auto port = static_cast<std::uint16_t>(std::stoi(bind.substr(bind.rfind(':') + 1)));

  // Before it sends the token, the caller checks it reached the broker the
  // helper started: the proof is the token's digest.
  std::optional<Reply> status;
  ASSERT_TRUE(eventually([&] {
    try {
      status = kx_test::http::exchange(port, "GET /status HTTP/1.1\r\n\r\n");
    } catch (const std::exception&) {
      return false;
    }
    return true;
  })) << kx_test::fake::file_text(copy_.machine() / "ProgramData" / "The Tavrelon" / "installer-broker-last-error.log");
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.data()), token.size());
  EXPECT_EQ(*status->json().find("installerBrokerProof")->as_string(),
            common::hex_encode(std::span<const std::uint8_t>(digest, sizeof digest)));

  auto post = [&](const std::string& path, const std::string& fields) {
    std::string body = R"({"token":")" + token + "\"" + fields + "}";
    return kx_test::http::exchange(
        port, "POST " + path + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  };
  // The installer draws its first page a moment after it starts.
  Reply listed;
  EXPECT_TRUE(eventually([&] {
    listed = post("/installer-cu", R"(,"cu":{"op":"list_windows"})");
    return listed.body.find("Acme Tools Setup") != std::string::npos;
  })) << listed.raw;
  const Reply refused = post("/installer-cu", R"(,"cu":{"op":"capture","args":{"window":"x"}})");
  EXPECT_NE(refused.body.find("installer broker permits only list_windows, observe, act, and finish"), std::string::npos)
      << refused.raw;

  // A stop request ends the broker, and the job takes the installer with it.
  ASSERT_TRUE(running(staged("op-road")));
  EXPECT_EQ(post("/installer-stop", "").status, 200);
  EXPECT_TRUE(eventually([&] { return !running(staged("op-road")) && !running(copy_.dir() / "tavrelon-installer-broker"); }));
}

TEST_F(HelperBrokerRoad, ABrokerThatFailsItsDownloadEndsAndSaysWhyInItsDiagnosticsFile) {
  const std::string digest = publish_wizard();
  world_->set_mode("404");
  const elevation::ElevResponse answer = launch("op-missing", digest);
  // The verb waits a fixed startup time for the broker. A busy machine can
  // keep the broker's download running past it, and then the verb answers
  // with the endpoint of a broker that ends a moment later.
  if (!answer.ok) {
    EXPECT_NE(answer.message.find("interactive installer broker exited during startup with native code 0x"),
              std::string::npos)
        << answer.message;
  }
  EXPECT_TRUE(eventually([&] { return !running(copy_.dir() / "tavrelon-installer-broker"); }));
  const fs::path diagnostics = copy_.machine() / "ProgramData" / "The Tavrelon" / "installer-broker-last-error.log";
  ASSERT_TRUE(eventually([&] { return fs::exists(diagnostics) && !kx_test::fake::file_text(diagnostics).empty(); }));
  EXPECT_EQ(kx_test::fake::file_text(diagnostics), "installer broker staging failed: curl: (22) The requested URL returned error: 404");
  EXPECT_FALSE(fs::exists(staged("op-missing")));
}

}  // namespace
