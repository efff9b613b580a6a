// Test-only: the installer broker as the helper starts it, as a child of the
// test: the real program, a signed sim_app wizard served by a local HTTPS
// store, the real curl, icacls and PowerShell stand-ins, and a bridge client
// speaking raw HTTP.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "actions/artifacts.h"
#include "bridge_client.h"
#include "common/clock.h"
#include "common/hex.h"
#include "common/json.h"
#include "eventually.h"
#include "fake_programs.h"
#include "installer_world.h"
#include "platform/desktop_testing.h"
#include "platform/loopback_port.h"
#include "platform/process.h"
#include "processor_affinity.h"
#include "scoped_env.h"
#include "sim_app.h"
#include "stalled_bodies.h"
#include "tcp_crowd.h"


namespace kx_test::broker_fixture {

namespace fs = std::filesystem;
namespace dt = platform::desktop_testing;
using kx_test::http::Reply;
using namespace std::chrono_literals;

inline constexpr char kToken[] = "7f3c2a1b0e9d8c7b6a5f4e3d2c1b0a9f8e7d6c5b4a3f2e1d0c9b8a7f6e5d4c3b";

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string sha256_hex(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return common::hex_encode(std::span<const std::uint8_t>(digest, sizeof digest));
}

// Every process whose program is `file`, or was until `file` was removed.
inline std::vector<int> processes_running(const fs::path& file) {
  const std::string removed = file.string() + " (deleted)";
  std::vector<int> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
    if (!ec && (exe == file || exe.string() == removed)) pids.push_back(std::stoi(name));
  }
  return pids;
}

using kx_test::eventually;

// The broker running as a child; its output is drained so it never blocks.
class BrokerRun {
 public:
  BrokerRun(const fs::path& program, const std::vector<std::string>& args) {
    auto spawned = platform::spawn_with_pipes({program.string(), args, std::nullopt});
    if (!spawned.ok()) throw std::runtime_error(spawned.error().text);
    child_.emplace(std::move(spawned->process));
    drains_.emplace_back(drain, std::move(spawned->stdout_pipe), &out_, &mutex_);
    drains_.emplace_back(drain, std::move(spawned->stderr_pipe), &err_, &mutex_);
  }
  ~BrokerRun() {
    child_->kill_tree(1);
    (void)child_->wait();
    join_drains();
  }
  // The exit code once it ended by itself within `limit`; its output is then
  // complete.
  std::optional<int> exit_code(std::chrono::milliseconds limit = 60s) {
    std::optional<int> code;
    eventually(
        [&] {
          auto w = child_->try_wait();
          if (w.ok() && w->has_value()) code = **w;
          return code.has_value();
        },
        limit);
    if (code) join_drains();
    return code;
  }
  std::uint32_t pid() const { return child_->pid(); }
  std::string err() {
    std::lock_guard<std::mutex> g(mutex_);
    return err_;
  }
  std::string out() {
    std::lock_guard<std::mutex> g(mutex_);
    return out_;
  }

 private:
  void join_drains() {
    for (auto& t : drains_) {
      if (t.joinable()) t.join();
    }
  }
  static void drain(platform::PipeReader pipe, std::string* into, std::mutex* m) {
    std::uint8_t buf[4096];
    for (;;) {
      auto n = pipe.read(buf);
      if (!n.ok() || *n == 0) return;
      std::lock_guard<std::mutex> g(*m);
      into->append(reinterpret_cast<const char*>(buf), *n);
    }
  }
  std::optional<platform::ChildProcess> child_;
  std::vector<std::thread> drains_;
  std::mutex mutex_;
  std::string out_, err_;
};

using kx_test::Tricklers;

inline std::string inside_fence(const std::string& wire) {
  const std::size_t start = wire.find("]\n");
  const std::size_t end = wire.rfind("\n[END SCREEN CONTENT ");
  if (start == std::string::npos || end == std::string::npos) return "<not fenced: " + wire + ">";
  return wire.substr(start + 2, end - start - 2);
}

inline std::string wire_of(const Reply& r) {
  const common::json::Value v = r.json();
  const auto* wire = v.find("wire");
  return wire && wire->as_string() ? *wire->as_string() : "<no wire: " + r.raw + ">";
}

class BrokerProgram : public kx_test::InstallerWorldSuite {
 protected:
  void SetUp() override {
    place_broker(fakes_.dir() / "broker dir");
    world_->install_shims(fakes_.bin());
    world_->set_mode("ok");
    port_ = platform::free_loopback_port().value();
    env_.emplace_back("KX_LOCAL_BRIDGE_BIND", "127.0.0.1:" + std::to_string(port_));
    env_.emplace_back("KX_DESKTOP_AGENT_TOKEN", kToken);
    env_.emplace_back("KX_INSTALLER_BROKER_DIAGNOSTIC", diagnostics().string());
    env_.emplace_back("NO_COLOR", "1");
  }
  void TearDown() override { dt::set_desktop_dir({}); }

  // A copy of the broker in `dir`, on the machine beside it.
  void place_broker(const fs::path& dir) {
    root_ = dir;
    fs::create_directories(root_);
    // KX_TEST_BROKER_PROGRAM: another build's broker (the sanitizer build's,
    // for the load program), instead of this build's.
    const char* other = std::getenv("KX_TEST_BROKER_PROGRAM");
    fs::copy_file(other != nullptr ? fs::path(other) : fs::path(KX_BIN_DIR) / "tavrelon-installer-broker", broker());
    dt::set_desktop_dir(machine() / "desktop");
    ASSERT_TRUE(dt::reset_desktop().ok());
  }

  fs::path broker() const { return root_ / "tavrelon-installer-broker"; }
  fs::path machine() const { return root_ / "machine"; }
  fs::path diagnostics() const { return fakes_.dir() / "broker-last-error.log"; }
  fs::path staged(const std::string& op) const {
    return root_ / "interactive-staging" / ("tavrelon-interactive-" + op + ".exe");
  }
  // What the staging folder holds, by name.
  std::vector<std::string> staging_entries() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(root_ / "interactive-staging", ec), end; !ec && it != end; it.increment(ec)) {
      names.push_back(it->path().filename().string());
    }
    return names;
  }

  // The wizard, carrying its scene and this machine, signed by `signer`,
  // served by the store; returns its digest.
  std::string publish_wizard(const std::string& signer = "signer") {
    fs::path out = fakes_.dir() / "wizard.exe";
    kx_test::sim::write_installer(out.string() + ".payload",
                                  kx_test::sim::read_text(kx_test::sim::scene_file("wizard.json")), machine());
    return world_->publish(world_->signed_installer(out, signer));
  }

  std::vector<std::string> args_for(const std::string& op, const std::string& digest, std::int64_t expiry) {
    return {op, actions::artifact_url_for(digest, ".exe"), digest, world_->thumbprint("signer"),
            std::to_string(expiry)};
  }

  Reply exchange(const std::string& bytes) { return kx_test::http::exchange(port_, bytes); }
  Reply installer_cu(const std::string& op_json) {
    std::string body = std::string(R"({"token":")") + kToken + R"(","cu":)" + op_json + "}";
    return exchange("POST /installer-cu HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                    body);
  }
  std::optional<Reply> status() {
    try {
      return exchange("GET /status HTTP/1.1\r\n\r\n");
    } catch (const std::exception&) {
      return std::nullopt;  // not listening yet
    }
  }
  Reply installer_stop() {
    const std::string body = std::string(R"({"token":")") + kToken + "\"}";
    return exchange("POST /installer-stop HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                    body);
  }

  // The wizard's window ("pid:N"), once it is listed.
  std::string wizard_window() {
    std::string windows;
    EXPECT_TRUE(eventually([&] {
      const Reply listed = installer_cu(R"({"op":"list_windows"})");
      windows = listed.status == 200 ? inside_fence(wire_of(listed)) : listed.raw;
      return windows.find("Acme Tools Setup") != std::string::npos;
    })) << windows;
    return windows.substr(0, windows.find(' '));
  }
  std::string observe(const std::string& window) {
    return inside_fence(wire_of(installer_cu(R"({"op":"observe","args":{"window":")" + window + "\"}}")));
  }
  Reply act(const std::string& window, const std::string& element, const std::string& verb) {
    return installer_cu(R"({"op":"act","args":{"window":")" + window + R"(","element":")" + element +
                        R"(","verb":")" + verb + "\"}}");
  }
  // Takes the wizard from its first page to its last and clicks Finish, which
  // ends the installer: the answer to that click.
  Reply finish_wizard(const std::string& window) {
    EXPECT_NE(observe(window).find("button \"Next\""), std::string::npos);
    const std::pair<const char*, const char*> steps[] = {
        {"Next", "click"}, {"I accept the terms", "toggle"}, {"Next", "click"}, {"Next", "click"}};
    for (const auto& [element, verb] : steps) {
      const Reply acted = act(window, element, verb);
      EXPECT_NE(acted.body.find(R"("status":"ok")"), std::string::npos) << element << ": " << acted.raw;
    }
    EXPECT_TRUE(eventually([&] { return observe(window).find("button \"Finish\"") != std::string::npos; }));
    return act(window, "Finish", "click");
  }

  // `count` large kept bodies, from each processor in turn (so on several
  // of the bridge's I/O threads), each stopped a little past the allowance:
  // the first take the room for bodies and hold it, the rest wait for room.
  // Returns once some wait.
  std::vector<std::unique_ptr<kx_test::http::Client>> hold_body_room(std::size_t count) {
    const std::vector<int> cpus = kx_test::allowed_processors();
    std::vector<std::unique_ptr<kx_test::http::Client>> bodies;
    for (std::size_t i = 0; i < count; ++i) {
      kx_test::on_processor(cpus[i % cpus.size()], [&] {
        bodies.push_back(std::make_unique<kx_test::http::Client>(port_));
        bodies.back()->send(kx_test::stalled_large_body());
      });
    }
    EXPECT_TRUE(eventually([&] { return kx_test::waiting_for_room(port_) > 0; }));
    return bodies;
  }

  kx_test::fake::FakeProgramDir fakes_;
  fs::path root_;
  std::uint16_t port_ = 0;
  std::list<kx_test::ScopedEnv> env_;
};

}  // namespace kx_test::broker_fixture
