// install_managed_wifi through the gate, against the stand-in WLAN service.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/clock.h"
#include "elev-helper/gate.h"
#include "elev_signing.h"
#include "fake_programs.h"
#include "platform/wlan.h"
#include "test_platform.h"

namespace {

namespace fs = std::filesystem;
using elevation::ElevResponse;
using elevation::InstallManagedWifi;
using elevation::WifiSecurity;

constexpr std::int64_t kWifiNow = 1'800'000'000;
constexpr std::string_view kId = "0a1B2c3D-4e5F-6789-abcd-EF0123456789";
constexpr std::string_view kIfaceA = "11111111-2222-3333-4444-555555555555";
constexpr std::string_view kIfaceB = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";

using kx_test::fake::write_file;

class WifiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common::set_unix_clock_for_testing([] { return kWifiNow; });
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("kx-wlan-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    fs::create_directories(wlan());
    platform::wlan_testing::set_wlan_dir(wlan());
  }
  void TearDown() override {
    common::set_unix_clock_for_testing({});
    platform::wlan_testing::set_wlan_dir({});
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path wlan() const { return root_ / "wlan"; }
  fs::path iface(std::string_view guid) const { return wlan() / "interfaces" / std::string(guid); }
  fs::path profile(std::string_view guid, std::string_view id = kId) const {
    return iface(guid) / "profiles" / ("TheTavrelon-" + std::string(id) + ".xml");
  }
  void add_interface(std::string_view guid) { fs::create_directories(iface(guid)); }

  static InstallManagedWifi payload() {
    return InstallManagedWifi{kWifiNow + 60, std::string(kId), "Office", "correct horse", WifiSecurity::Wpa2Personal,
                              false};
  }

  ElevResponse run(const InstallManagedWifi& v) {
    return elev::execute_elevated_request(cloud_.sign("wifi-" + std::to_string(next_op_++), v),
                                          cloud_.verification_key(), guard_);
  }

  fs::path root_;
  kx_test::CloudKey cloud_ = kx_test::CloudKey::fresh();
  elev::ReplayGuard guard_;
  int next_op_ = 0;
};

TEST_F(WifiTest, InstallsTheProfileOnEveryInterfaceAndCountsTheVerifiedOnes) {
  KX_SKIP_ON_WINDOWS("interfaces and profiles of the WLAN stand-in");
  add_interface(kIfaceB);
  add_interface(kIfaceA);
  EXPECT_EQ(run(payload()), (ElevResponse{true, "managed_wifi_profile_verified:2", std::nullopt}));

  const std::string expected =
      "<?xml version=\"1.0\"?><WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">"
      "<name>TheTavrelon-0a1B2c3D-4e5F-6789-abcd-EF0123456789</name>"
      "<SSIDConfig><SSID><hex>4F6666696365</hex></SSID><nonBroadcast>false</nonBroadcast></SSIDConfig>"
      "<connectionType>ESS</connectionType><connectionMode>auto</connectionMode>"
      "<MSM><security><authEncryption><authentication>WPA2PSK</authentication><encryption>AES</encryption>"
      "<useOneX>false</useOneX></authEncryption><sharedKey><keyType>passPhrase</keyType>"
      "<protected>false</protected><keyMaterial>correct horse</keyMaterial></sharedKey></security></MSM>"
      "</WLANProfile>";
  EXPECT_EQ(kx_test::fake::file_text(profile(kIfaceA)), expected);
  EXPECT_EQ(kx_test::fake::file_text(profile(kIfaceB)), expected);
}

TEST_F(WifiTest, EscapesThePassphraseAndWritesTheSsidAsItsUtf8Bytes) {
  KX_SKIP_ON_WINDOWS("interfaces and profiles of the WLAN stand-in");
  add_interface(kIfaceA);
  InstallManagedWifi v = payload();
  v.passphrase = "a&b<c>d\"e'f&amp;";
  v.ssid = "Caf\xC3\xA9";
  v.hidden = true;
  ASSERT_TRUE(run(v).ok);
  const std::string xml = kx_test::fake::file_text(profile(kIfaceA));
  EXPECT_NE(xml.find("<keyMaterial>a&amp;b&lt;c&gt;d&quot;e&apos;f&amp;amp;</keyMaterial>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<hex>436166C3A9</hex>"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<nonBroadcast>true</nonBroadcast>"), std::string::npos) << xml;
}

TEST_F(WifiTest, ReinstallingOverwritesAndBothSecurityValuesGiveTheSameDocument) {
  KX_SKIP_ON_WINDOWS("interfaces and profiles of the WLAN stand-in");
  add_interface(kIfaceA);
  InstallManagedWifi v = payload();
  ASSERT_TRUE(run(v).ok);
  const std::string first = kx_test::fake::file_text(profile(kIfaceA));
  write_file(profile(kIfaceA), "stale");
  v.security = WifiSecurity::Wpa2Wpa3Personal;
  EXPECT_EQ(run(v).message, "managed_wifi_profile_verified:1");
  EXPECT_EQ(kx_test::fake::file_text(profile(kIfaceA)), first);
}

TEST_F(WifiTest, FieldChecksRefuseInOrderAndInstallNothing) {
  add_interface(kIfaceA);
  struct Case {
    std::string network_id, ssid, passphrase, message;
  };
  const std::string id(kId);
  const std::string id_msg = "managed Wi-Fi identity is invalid";
  const std::string ssid_msg = "managed Wi-Fi SSID is invalid";
  const std::string pass_msg = "managed Wi-Fi passphrase is invalid";
  const std::vector<Case> cases = {
      {"{" + id + "}", "Office", "correct horse", id_msg},
      {id.substr(1), "Office", "correct horse", id_msg},
      {id + "0", "Office", "correct horse", id_msg},
      {"0a1B2c3D4-e5F-6789-abcd-EF0123456789", "Office", "correct horse", id_msg},
      {"0a1B2c3D-4e5F-6789-abcd-EF012345678g", "Office", "correct horse", id_msg},
      {"0a1B2c3D-4e5F-6789-abcd-EF012345678g", "", "", id_msg},  // the identity is checked first
      {id, "", "correct horse", ssid_msg},
      {id, std::string(33, 's'), "correct horse", ssid_msg},
      {id, std::string("Off\0ce", 6), "correct horse", ssid_msg},
      {id, "", "short", ssid_msg},
      {id, "Office", "seven77", pass_msg},
      {id, "Office", std::string(64, 'a'), pass_msg},
      {id, "Office", "correct\thorse", pass_msg},
      {id, "Office", "correct horse\x7F", pass_msg},
      {id, "Office", "caf\xC3\xA9 horse", pass_msg},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.network_id + " / " + c.ssid);
    InstallManagedWifi v = payload();
    v.network_id = c.network_id;
    v.ssid = c.ssid;
    v.passphrase = c.passphrase;
    EXPECT_EQ(run(v), elevation::refused_response(c.message));
  }
  EXPECT_FALSE(fs::exists(iface(kIfaceA) / "profiles"));
}

TEST_F(WifiTest, AcceptsTheLimitsOfEachField) {
  KX_SKIP_ON_WINDOWS("interfaces and profiles of the WLAN stand-in");
  add_interface(kIfaceA);
  InstallManagedWifi v = payload();
  v.network_id = "ABCDEF01-2345-6789-ABCD-EF0123456789";
  v.ssid = std::string(32, 's');
  v.passphrase = std::string(63, '~');
  EXPECT_TRUE(run(v).ok);
  EXPECT_TRUE(fs::exists(profile(kIfaceA, v.network_id)));
  v.passphrase = std::string(8, ' ');
  EXPECT_TRUE(run(v).ok);
}

TEST_F(WifiTest, ExpiryWindowIsSixtySecondsBackToTwentyMinutesAhead) {
  add_interface(kIfaceA);
  for (std::int64_t bad_offset : {-61, 1201}) {
    InstallManagedWifi v = payload();
    v.expires_unix = kWifiNow + bad_offset;
    EXPECT_EQ(run(v), elevation::refused_response("refused: managed Wi-Fi authorization is invalid")) << bad_offset;
  }
  KX_SKIP_ON_WINDOWS("the accepted ends install on an interface of the WLAN stand-in");
  for (std::int64_t ok_offset : {-60, 1200}) {
    InstallManagedWifi v = payload();
    v.expires_unix = kWifiNow + ok_offset;
    EXPECT_TRUE(run(v).ok) << ok_offset;
  }
}

TEST_F(WifiTest, ServiceAndInterfaceListFailures) {
  KX_SKIP_ON_WINDOWS("interfaces and profiles of the WLAN stand-in");
  fs::remove_all(wlan());
  EXPECT_EQ(run(payload()), elevation::refused_response("managed Wi-Fi service unavailable"));

  fs::create_directories(wlan());
  write_file(wlan() / "enum-error", "1062");
  EXPECT_EQ(run(payload()), elevation::refused_response("no manageable Wi-Fi interface found"));
  fs::remove(wlan() / "enum-error");

  // No adapter at all, or an empty list: nothing was set, reason 0.
  EXPECT_EQ(run(payload()),
            elevation::refused_response("managed Wi-Fi profile installation failed (reason 0)"));
  fs::create_directories(wlan() / "interfaces");
  EXPECT_EQ(run(payload()),
            elevation::refused_response("managed Wi-Fi profile installation failed (reason 0)"));
}

TEST_F(WifiTest, OneVerifiedInterfaceIsEnoughAndTheLastReasonIsReportedOtherwise) {
  KX_SKIP_ON_WINDOWS("interfaces and profiles of the WLAN stand-in");
  add_interface(kIfaceA);
  add_interface(kIfaceB);
  write_file(iface(kIfaceA) / "set-profile-error", "1206 7");
  EXPECT_EQ(run(payload()).message, "managed_wifi_profile_verified:1");
  EXPECT_FALSE(fs::exists(profile(kIfaceA)));

  write_file(iface(kIfaceB) / "set-profile-error", "1206 9");
  ElevResponse both_failed = run(payload());
  EXPECT_EQ(both_failed, elevation::refused_response("managed Wi-Fi profile installation failed (reason 9)"));
  EXPECT_EQ(both_failed.message.find("correct horse"), std::string::npos);

  // The last interface took the profile (reason 0) but did not give it back.
  fs::remove(iface(kIfaceB) / "set-profile-error");
  write_file(iface(kIfaceB) / "get-profile-error", "1168");
  EXPECT_EQ(run(payload()), elevation::refused_response("managed Wi-Fi profile installation failed (reason 0)"));
}

}  // namespace
