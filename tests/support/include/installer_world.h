// Test-only: the world an installer broker downloads from, made of real
// parts (tests/support/scripts/installer_world.py): a certificate authority
// made at test time, an HTTPS artifact store on loopback, the real curl
// pointed at it through its own configuration file, a PowerShell stand-in
// that checks the CMS signature appended to a signed installer, and an
// icacls stand-in that closes a folder to everyone but its owner.
#pragma once

#include <filesystem>
#include <memory>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "actions/artifacts.h"
#include "common/text.h"
#include "platform/process.h"

namespace kx_test {

class InstallerWorld {
 public:
  explicit InstallerWorld(std::string_view host) {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("kx-world-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    run({"setup", dir_.string(), std::string(host)});
    auto spawned = platform::spawn_with_pipes({KX_PYTHON, {script(), "serve", dir_.string()}, std::nullopt});
    if (!spawned.ok()) throw std::runtime_error("artifact store: " + spawned.error().text);
    server_.emplace(std::move(spawned->process));
    server_out_ = std::move(spawned->stdout_pipe);
    std::string line = read_line(server_out_);
    if (!common::parse_u16(common::trim(line))) throw std::runtime_error("artifact store did not start: " + line);
  }
  ~InstallerWorld() {
    server_->kill_tree(1);
    (void)server_->wait();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  InstallerWorld(const InstallerWorld&) = delete;
  InstallerWorld& operator=(const InstallerWorld&) = delete;

  // Puts the curl, PowerShell and icacls stand-ins into `bin`, a folder first
  // on PATH.
  void install_shims(const std::filesystem::path& bin) const {
    for (const char* name : {"curl", "powershell", "icacls"}) {
      std::filesystem::create_symlink(dir_ / "bin" / name, bin / name);
    }
  }

  // `payload` with a signature by "signer" or "other" appended; made from a
  // small script when `payload` does not exist.
  std::filesystem::path signed_installer(const std::filesystem::path& out, const std::string& signer) const {
    std::filesystem::path payload = out.string() + ".payload";
    if (!std::filesystem::exists(payload)) {
      std::ofstream(payload, std::ios::binary) << "#!/bin/sh\n# stand-in installer " << out.filename().string()
                                               << "\nexit 0\n";
    }
    run({"sign", dir_.string(), payload.string(), out.string(), signer});
    return out;
  }

  // Makes the store serve `file` under its digest; returns the digest.
  std::string publish(const std::filesystem::path& file) const {
    std::string digest = actions::file_sha256(file).value();
    std::filesystem::copy_file(file, dir_ / "store" / (digest + ".exe"),
                               std::filesystem::copy_options::overwrite_existing);
    return digest;
  }

  std::string thumbprint(const std::string& signer) {
    auto& t = thumbprints_[signer];
    if (t.empty()) t = std::string(common::trim(run({"thumbprint", dir_.string(), signer})));
    return t;
  }

  // "ok", "404", "slow", "wrong" or "empty". A slow download holds its body
  // back until release_slow_body().
  void set_mode(std::string_view mode) const {
    std::error_code ec;
    std::filesystem::remove(dir_ / "store" / "slow.requested", ec);
    std::filesystem::remove(dir_ / "store" / "slow.release", ec);
    std::ofstream(dir_ / "store" / "MODE") << mode;
  }
  // Whether the store has sent the head of a slow download and now holds
  // its body.
  bool slow_body_held() const { return std::filesystem::exists(dir_ / "store" / "slow.requested"); }
  void release_slow_body() const { std::ofstream(dir_ / "store" / "slow.release") << "go"; }
  void set_powershell_delay(int seconds) const {
    std::error_code ec;
    if (seconds <= 0) {
      std::filesystem::remove(dir_ / "powershell.delay", ec);
    } else {
      std::ofstream(dir_ / "powershell.delay") << seconds;
    }
  }

  // Once the PowerShell stand-in has checked a signature, it renames
  // `source` over `target` before it answers; until clear_swap().
  void swap_after_signer_check(const std::filesystem::path& source, const std::filesystem::path& target) const {
    std::ofstream(dir_ / "powershell.swap") << source.string() << '\t' << target.string() << '\n';
  }
  void clear_swap() const {
    std::error_code ec;
    std::filesystem::remove(dir_ / "powershell.swap", ec);
  }

  // The arguments icacls was called with, oldest first; `code` makes it fail.
  std::vector<std::string> icacls_arguments() const {
    std::vector<std::string> args;
    std::ifstream in(dir_ / "icacls.calls");
    for (std::string line; std::getline(in, line);) args.push_back(line);
    return args;
  }
  void reset_icacls(std::optional<int> exit_code = std::nullopt) const {
    std::error_code ec;
    std::filesystem::remove(dir_ / "icacls.calls", ec);
    std::filesystem::remove(dir_ / "icacls.exit", ec);
    if (exit_code) std::ofstream(dir_ / "icacls.exit") << *exit_code;
  }

  // The environments `shim` ("curl", "powershell" or "icacls") was started
  // with since the last forget_environments(), as `env` prints them.
  std::string environments_of(const std::string& shim) const {
    std::ifstream in(dir_ / (shim + ".environ"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void forget_environments() const {
    std::error_code ec;
    for (const char* shim : {"curl", "powershell", "icacls"}) {
      std::filesystem::remove(dir_ / (std::string(shim) + ".environ"), ec);
    }
  }

  const std::filesystem::path& dir() const { return dir_; }

  static std::string script() { return std::string(KX_SOURCE_DIR) + "/tests/support/scripts/installer_world.py"; }

 private:
  static std::string read_line(platform::PipeReader& pipe) {
    std::string line;
    std::uint8_t c = 0;
    while (true) {
      auto n = pipe.read(std::span<std::uint8_t>(&c, 1));
      if (!n.ok() || *n == 0 || c == '\n') return line;
      line.push_back(static_cast<char>(c));
    }
  }

  static std::string run(std::vector<std::string> args) {
    args.insert(args.begin(), script());
    auto spawned = platform::spawn_with_pipes({KX_PYTHON, args, std::nullopt});
    if (!spawned.ok()) throw std::runtime_error("python3: " + spawned.error().text);
    std::string out;
    std::uint8_t buf[4096];
    for (;;) {
      auto n = spawned->stdout_pipe.read(buf);
      if (!n.ok() || *n == 0) break;
      out.append(reinterpret_cast<const char*>(buf), *n);
    }
    auto code = spawned->process.wait();
    if (!code.ok() || *code != 0) throw std::runtime_error("installer_world.py " + args[1] + " failed");
    return out;
  }

  std::filesystem::path dir_;
  std::optional<platform::ChildProcess> server_;
  platform::PipeReader server_out_;
  std::map<std::string, std::string> thumbprints_;
};

// A suite whose tests share one installer world: its artifact store starts
// once per suite, not once per test.
class InstallerWorldSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { world_ = std::make_unique<InstallerWorld>(actions::artifact_store_host()); }
  static void TearDownTestSuite() { world_.reset(); }

  static inline std::unique_ptr<InstallerWorld> world_;
};

}  // namespace kx_test
