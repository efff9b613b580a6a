// Drives the qualified configuration verbs through the request gate with
// signed requests, against a registry hive and a machine key of the test's
// own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "actions/registry.h"
#include "actions/registry_values.h"
#include "common/clock.h"
#include "elev-helper/gate.h"
#include "elev-helper/rollback_store.h"
#include "elev_signing.h"
#include "platform/data_protection.h"
#include "platform/registry.h"
#include "reg_sandbox.h"
#include "test_platform.h"

namespace qualified_test {

using actions::RegistrySnapshot;
using actions::RegistryTarget;
using elevation::ElevResponse;
using elevation::QualifiedOperationKind;
using elevation::QualifiedRegistryOperation;
using platform::reg_testing::Call;
using platform::reg_testing::FaultAction;

constexpr std::int64_t kNow = 1'800'000'000;
const std::string kDigest = "3f786850e387550fdab836ed7e6dc881de23001b3f786850e387550fdab836ed";
const std::string kOtherDigest = "0000000000000000000000000000000000000000000000000000000000000001";

inline QualifiedRegistryOperation set_dword(std::string subkey, std::string name, std::string value) {
  return {std::move(subkey), std::move(name), QualifiedOperationKind::SetDword, std::move(value)};
}
inline QualifiedRegistryOperation set_string(std::string subkey, std::string name, std::string value) {
  return {std::move(subkey), std::move(name), QualifiedOperationKind::SetString, std::move(value)};
}
inline QualifiedRegistryOperation delete_value(std::string subkey, std::string name, std::string value = "") {
  return {std::move(subkey), std::move(name), QualifiedOperationKind::Delete, std::move(value)};
}

inline ElevResponse answer_of(bool ok, std::string message) {
  return ElevResponse{ok, std::move(message), std::nullopt};
}

inline RegistrySnapshot existing(const actions::RegistryValue& v) { return {true, v.typ, v.bytes}; }

// The values of the machine's registry that an in-process DPAPI needs to
// find its crypto provider (Wine's does the work in the caller, real Windows
// asks its security service), read before the sandbox hides HKLM and put
// back into it.
class CryptoProviderValues {
 public:
  CryptoProviderValues() {
    auto key = platform::reg_open_key(kKey, platform::RegAccess::Read);
    if (!key.ok()) return;
    for (const char* name : {"Image Path", "Type"}) {
      auto info = platform::reg_query_value_info(key.value, name);
      if (!info.ok()) continue;
      auto data = platform::reg_query_value_data(key.value, name, info.value.size);
      if (data.ok()) values_.emplace_back(name, std::move(data.value));
    }
  }
  void put_into_sandbox() const {
    if (values_.empty()) return;
    auto key = platform::reg_create_key(kKey, platform::RegAccess::SetValue);
    ASSERT_TRUE(key.ok());
    for (const auto& [name, data] : values_) ASSERT_EQ(platform::reg_set_value(key.value, name, data.type, data.bytes), 0u);
  }

 private:
  static constexpr std::string_view kKey =
      "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\Microsoft Enhanced Cryptographic Provider v1.0";
  std::vector<std::pair<std::string, platform::RegValueData>> values_;
};

class QualifiedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::set_unix_clock_for_testing([] { return kNow; });
    platform::dpapi_testing::set_key_dir(sandbox.dir() / "dpapi");
#ifdef _WIN32
    crypto_provider.put_into_sandbox();
#endif
  }
  void TearDown() override {
    platform::dpapi_testing::set_key_dir({});
    common::set_unix_clock_for_testing({});
  }

  ElevResponse run(elevation::Verb verb) {
    return elev::execute_elevated_request(cloud.sign("op-" + std::to_string(next_op++), std::move(verb)),
                                          cloud.verification_key(), guard);
  }
  ElevResponse apply(std::vector<QualifiedRegistryOperation> ops, bool trial = false,
                     const std::string& digest = kDigest, std::int64_t expires = kNow + 600) {
    return run(elevation::ApplyQualifiedWindowsConfiguration{expires, digest, std::move(ops), trial});
  }
  ElevResponse rollback(const std::string& digest = kDigest, std::int64_t expires = kNow + 600) {
    return run(elevation::RollbackQualifiedWindowsConfiguration{expires, digest});
  }

  void put(const RegistryTarget& t, const actions::RegistryValue& v) {
    ASSERT_TRUE(actions::write_registry_value(t, v).ok());
  }
  RegistrySnapshot snap(const RegistryTarget& t) {
    auto s = actions::read_registry_value(t);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().text);
    return s.ok() ? *s : RegistrySnapshot{};
  }

  void fault(Call call, std::string key, std::optional<std::string> name, unsigned nth,
             FaultAction action = FaultAction::Fail, std::uint32_t code = 5) {
    platform::reg_testing::Fault f{call, std::move(key), std::move(name), nth, action, code, 0, {}};
    ASSERT_TRUE(platform::reg_testing::inject_fault(f).ok());
  }
  void fault(Call call, const RegistryTarget& t, unsigned nth, FaultAction action = FaultAction::Fail,
             std::uint32_t code = 5) {
    fault(call, t.subkey, t.name, nth, action, code);
  }
  std::size_t unfired() { return platform::reg_testing::clear_faults().value(); }

  // The store's raw entry for `digest`, when there is one.
  std::optional<platform::RegValueData> stored_entry(const std::string& digest = kDigest) {
    auto key = platform::reg_open_key(elev::kQualifiedRollbackStoreKey, platform::RegAccess::Read);
    if (!key.ok()) return std::nullopt;
    auto info = platform::reg_query_value_info(key.value, digest);
    if (!info.ok()) return std::nullopt;
    auto data = platform::reg_query_value_data(key.value, digest, info.value.size);
    if (!data.ok()) return std::nullopt;
    return data.value;
  }
  void put_entry(const std::string& digest, std::uint32_t type, const std::vector<std::uint8_t>& bytes) {
    auto key = platform::reg_create_key(elev::kQualifiedRollbackStoreKey, platform::RegAccess::SetValue);
    ASSERT_TRUE(key.ok());
    ASSERT_EQ(platform::reg_set_value(key.value, digest, type, bytes), 0u);
  }

#ifdef _WIN32
  CryptoProviderValues crypto_provider;  // before the sandbox, which hides them
#endif
  kx_test::RegSandbox sandbox;
  kx_test::CloudKey cloud = kx_test::CloudKey::fresh();
  elev::ReplayGuard guard;
  int next_op = 0;
};

// Four values that one configuration changes: A a DWORD it sets, B absent
// and created as a string, C a string it deletes, D absent and deleted.
inline const RegistryTarget kA{"SOFTWARE\\KxQualified\\App", "Level"};
inline const RegistryTarget kB{"SOFTWARE\\KxQualified\\App", "Title"};
inline const RegistryTarget kC{"SOFTWARE\\KxQualified\\Other", "Obsolete"};
inline const RegistryTarget kD{"SOFTWARE\\KxQualified\\Other", "NeverThere"};

class FourValuesTest : public QualifiedTest {
 protected:
  void SetUp() override {
    QualifiedTest::SetUp();
    put(kA, actions::registry_dword(1));
    put(kC, actions::registry_sz("old"));
    prior = now();
  }
  std::vector<QualifiedRegistryOperation> four_ops() const {
    return {set_dword(kA.subkey, kA.name, "7"), set_string(kB.subkey, kB.name, "hello"),
            delete_value(kC.subkey, kC.name), delete_value(kD.subkey, kD.name)};
  }
  std::vector<RegistrySnapshot> now() { return {snap(kA), snap(kB), snap(kC), snap(kD)}; }

  std::vector<RegistrySnapshot> prior;
};

// One planned registry fault in a table of cases.
struct FaultCase {
  std::string why;
  Call call;
  RegistryTarget target;
  FaultAction action;
};

}  // namespace qualified_test
