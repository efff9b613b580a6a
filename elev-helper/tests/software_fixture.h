// Drives the software and agent-update verbs through the request gate with
// signed requests, against the fake system programs of tests/support: winget,
// curl, PowerShell, msiexec and sc, each recording its calls.
#pragma once

#include <gtest/gtest.h>

#include <sodium.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/hex.h"
#include "eventually.h"
#include "platform/os_error.h"
#include "platform/session_launch.h"
#include "policy_fixture.h"
#include "reg_sandbox.h"

namespace software_test {

using policy_test::answer_of;
using policy_test::kNow;
using policy_test::ScopedEnv;

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

inline std::string sha256_of(std::string_view text) {
  std::array<std::uint8_t, 32> d{};
  crypto_hash_sha256(d.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return common::hex_encode(d);
}

// The system's text for a missing file.
inline std::string no_such_file_text() {
#ifdef _WIN32
  return platform::os_error_text(std::error_code(2, std::system_category()));
#else
  return "No such file or directory (os error 2)";
#endif
}

inline std::string text_of(const std::filesystem::path& p) { return kx_test::fake::read_file(p).value_or("<missing>"); }

class SoftwareVerbTest : public policy_test::PolicyVerbTest {
 protected:
  void SetUp() override {
    PolicyVerbTest::SetUp();  // creates the temporary folder the sandbox lives in
    registry.emplace();
    for (const char* name : {"winget", "curl", "msiexec", "sc"}) fakes.install(name, std::string("fake_") + name);
  }

  elevation::ElevResponse run_as(std::string op_id, elevation::Verb verb) {
    return elev::execute_elevated_request(cloud.sign(std::move(op_id), std::move(verb)), cloud.verification_key(),
                                          guard);
  }

  // Makes PowerShell replace `target` with `replacement`'s content while it runs.
  void powershell_replaces(const std::filesystem::path& target, const std::filesystem::path& replacement) {
    std::filesystem::remove(fakes.bin() / platform::program_file_name("powershell"));
    fakes.install("powershell", "fake_replacing_powershell");
    fakes.write("powershell.replace", target.string() + "\t" + replacement.string());
  }

  // A file of the fakes' folder holding `text`.
  std::filesystem::path file_with(const std::string& name, std::string_view text) const {
    fakes.write(name, text);
    return fakes.dir() / name;
  }

  // The calls of a program started detached, once it has recorded `count`.
  std::vector<std::vector<std::string>> wait_for_calls(const std::string& name, std::size_t count) const {
    std::vector<std::vector<std::string>> calls;
    const bool called = kx_test::eventually([&] {
      try {
        calls = fakes.calls(name);
      } catch (const std::runtime_error&) {
        return false;  // a record still being written
      }
      return calls.size() >= count;
    });
    if (called) return calls;
    ADD_FAILURE() << name << " was not called " << count << " times";
    return {};
  }

  ScopedEnv local_app_data{"LOCALAPPDATA", std::nullopt};
  ScopedEnv program_files{"ProgramFiles", std::nullopt};
  std::optional<kx_test::RegSandbox> registry;
};

}  // namespace software_test
