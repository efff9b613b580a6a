// Drives the policy verbs through the request gate with signed requests,
// against the fake PowerShell of tests/support (its calls recorded, its
// answer scripted per test).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "elev-helper/gate.h"
#include "elev_signing.h"
#include "fake_programs.h"
#include "platform/env.h"
#include "scoped_env.h"
#include "test_platform.h"

namespace policy_test {

constexpr std::int64_t kNow = 1'800'000'000;

using kx_test::ScopedEnv;

class PolicyVerbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::set_unix_clock_for_testing([] { return kNow; });
    std::filesystem::create_directories(temp_dir());
    fakes.install(fake_name(), "fake_powershell");
  }
  // The name the fake PowerShell answers to.
  virtual std::string fake_name() const { return "powershell"; }
  void TearDown() override { common::set_unix_clock_for_testing({}); }

  elevation::ElevResponse run(elevation::Verb verb) {
    return elev::execute_elevated_request(cloud.sign("op-" + std::to_string(next_op++), std::move(verb)),
                                          cloud.verification_key(), guard);
  }

  // The fake's answer to the next calls.
  void answer(const std::string& out, const std::string& err, int exit_code) {
    fakes.write("powershell.stdout", out);
    fakes.write("powershell.stderr", err);
    fakes.write("powershell.exit", std::to_string(exit_code));
  }

  std::vector<std::vector<std::string>> calls() const { return fakes.calls("powershell"); }

  // The one PowerShell call so far must carry the fixed switches; its script.
  std::string only_script() const {
    auto all = calls();
    if (all.size() != 1) {
      ADD_FAILURE() << "PowerShell ran " << all.size() << " times";
      return {};
    }
    const std::vector<std::string>& args = all[0];
    EXPECT_EQ(args.size(), 4u);
    if (args.size() != 4) return {};
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 3),
              (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command"}));
    return args[3];
  }

  // The temporary folder the helper sees (TMP), inside the fakes' folder.
  std::filesystem::path temp_dir() const { return fakes.dir() / "tmp"; }

  kx_test::fake::FakeProgramDir fakes;
  ScopedEnv tmp{"TMP", (fakes.dir() / "tmp").string()};
  ScopedEnv timeout{"AGENT_CMD_TIMEOUT_SECS", std::nullopt};
  kx_test::CloudKey cloud = kx_test::CloudKey::fresh();
  elev::ReplayGuard guard;
  int next_op = 0;
};

// A verb of the policy family with well-formed arguments, and its refusal
// text for an authorization outside its window.
struct VerbCase {
  std::string name;
  elevation::Verb verb;
  std::string refusal;
};

// The ten verbs that run through the command runner.
inline std::vector<VerbCase> runner_verbs(std::int64_t exp) {
  using namespace elevation;
  return {
      {"remove_local_administrator", RemoveLocalAdministrator{exp, "S-1-5-21-1004336348-1177238915-682003330-1001"},
       "refused: local administrator authorization expired or invalid"},
      {"enable_firewall", EnableFirewall{exp}, "refused: firewall authorization expired or invalid"},
      {"set_machine_inactivity_lock", SetMachineInactivityLock{exp, 10},
       "refused: machine inactivity-lock authorization is invalid"},
      {"enforce_windows_hello_baseline", EnforceWindowsHelloBaseline{exp},
       "refused: Windows Hello baseline authorization is invalid"},
      {"set_external_storage_policy", SetExternalStoragePolicy{exp, ExternalStorageMode::DenyWrite},
       "refused: external-storage authorization is expired or invalid"},
      {"install_trusted_root_certificate",
       InstallTrustedRootCertificate{exp, std::string(88, 'Q'), std::string(40, 'a'), std::string(64, 'b')},
       "refused: trusted-root authorization is invalid"},
      {"repair_defender", RepairDefender{exp}, "refused: Defender authorization expired or invalid"},
      {"recover_windows_disk_space", RecoverWindowsDiskSpace{exp},
       "refused: disk recovery authorization expired or invalid"},
      {"enable_bitlocker", EnableBitlocker{exp}, "refused: BitLocker enablement authorization expired or invalid"},
      {"escrow_bitlocker_recovery", EscrowBitlockerRecovery{exp},
       "refused: BitLocker escrow authorization expired or invalid"},
  };
}

// The verbs of runner_verbs that can run here: under Wine, which keeps no
// file ACLs, the trusted-root verb finds no protected folder to stage in.
inline std::vector<VerbCase> runnable_verbs(std::int64_t exp) {
  std::vector<VerbCase> verbs = runner_verbs(exp);
  if (kx_test::under_wine()) {
    std::erase_if(verbs, [](const VerbCase& c) { return c.name == "install_trusted_root_certificate"; });
  }
  return verbs;
}

// `text` with every `key` replaced by `value`.
inline std::string replaced(std::string text, std::string_view key, std::string_view value) {
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
    text.replace(at, key.size(), value);
  }
  return text;
}

inline elevation::ElevResponse answer_of(bool ok, std::string message) {
  return elevation::ElevResponse{ok, std::move(message), std::nullopt};
}

}  // namespace policy_test
