#include "elev-helper/gate.h"

#include <gtest/gtest.h>

#include <limits>

#include "common/clock.h"
#include "elev_signing.h"

namespace {

using elevation::ElevRequest;

constexpr std::int64_t kNow = 1'800'000'000;

class GateTest : public ::testing::Test {
 protected:
  void SetUp() override { common::set_unix_clock_for_testing([] { return kNow; }); }
  void TearDown() override { common::set_unix_clock_for_testing({}); }

  kx_test::CloudKey cloud = kx_test::CloudKey::fresh();
  elev::ReplayGuard guard;

  elevation::ElevResponse run(const ElevRequest& r) {
    return elev::execute_elevated_request(r, cloud.verification_key(), guard);
  }
  ElevRequest firewall(const std::string& op, std::int64_t exp = kNow + 100) {
    return cloud.sign(op, elevation::EnableFirewall{exp});
  }
};

TEST_F(GateTest, BadSignatureIsRefusedAndDoesNotConsumeTheOpId) {
  ElevRequest forged = firewall("op-1");
  forged.signature = kx_test::CloudKey::fresh().sign_text(elevation::elevation_signing_text(forged));
  EXPECT_EQ(run(forged), elevation::refused_response("refused: bad or absent cloud signature"));

  ElevRequest empty_sig = firewall("op-1");
  empty_sig.signature.clear();
  EXPECT_EQ(run(empty_sig).message, "refused: bad or absent cloud signature");

  // The genuine request with the same op_id is still admitted: it reaches the
  // verb (whatever the verb answers, it is not the signature refusal).
  EXPECT_NE(run(firewall("op-1")).message, "refused: bad or absent cloud signature");
}

TEST_F(GateTest, ReplayIsRefusedLikeABadSignatureEvenForAnotherVerb) {
  EXPECT_NE(run(firewall("op-2")).message, elev::kBadSignature);
  EXPECT_EQ(run(firewall("op-2", kNow + 5)).message, elev::kBadSignature);
  EXPECT_EQ(run(cloud.sign("op-2", elevation::RepairDefender{kNow})).message, elev::kBadSignature);
}

TEST_F(GateTest, ExpiredRequestStillBurnsItsOpId) {
  auto expired = run(cloud.sign("op-3", elevation::PackageAction{{}, kNow - 7200, "winget", "Some.App", {}, "winget"}));
  EXPECT_FALSE(expired.ok);
  EXPECT_NE(expired.message, elev::kBadSignature);
  EXPECT_EQ(run(cloud.sign("op-3", elevation::PackageAction{{}, kNow, "winget", "Some.App", {}, "winget"})).message,
            elev::kBadSignature);
}

TEST_F(GateTest, EmptyOpIdIsAnOrdinaryOpId) {
  EXPECT_NE(run(firewall("")).message, elev::kBadSignature);
  EXPECT_EQ(run(firewall("")).message, elev::kBadSignature);
}

TEST(ReplayGuard, ForgetsTheOldestOnlyAfterMaxEntriesNewerOnes) {
  elev::ReplayGuard guard;
  ASSERT_TRUE(guard.admit("first"));
  for (int i = 0; i < 16383; ++i) ASSERT_TRUE(guard.admit("id-" + std::to_string(i)));
  EXPECT_FALSE(guard.admit("first"));  // 16383 newer ones: still remembered
  ASSERT_TRUE(guard.admit("one-more"));
  EXPECT_TRUE(guard.admit("first"));   // 16384 newer ones: forgotten
}

TEST(CheckExpiry, WindowIsInclusiveAndSaturates) {
  common::set_unix_clock_for_testing([] { return kNow; });
  using elev::ExpiryVerdict;
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case { std::int64_t exp; std::int64_t horizon; ExpiryVerdict want; } cases[] = {
      {kNow - 60, 1200, ExpiryVerdict::Valid},       {kNow + 1200, 1200, ExpiryVerdict::Valid},
      {kNow - 61, 1200, ExpiryVerdict::Expired},     {kNow + 1201, 1200, ExpiryVerdict::TooFarAhead},
      {kNow + 600, 600, ExpiryVerdict::Valid},       {kNow + 601, 600, ExpiryVerdict::TooFarAhead},
      {kMax, 1200, ExpiryVerdict::TooFarAhead},      {kMax - 30, 1200, ExpiryVerdict::TooFarAhead},
      {kMin, 1200, ExpiryVerdict::Expired},
  };
  for (const auto& c : cases) EXPECT_EQ(elev::check_expiry(c.exp, c.horizon), c.want) << c.exp;

  // Before 1970 the clock reads as the largest time: only expiries within 60
  // seconds of the largest value are not expired.
  common::set_unix_clock_for_testing([] { return std::int64_t{-5}; });
  EXPECT_EQ(elev::check_expiry(kNow, 1200), ExpiryVerdict::Expired);
  EXPECT_EQ(elev::check_expiry(kMax - 60, 1200), ExpiryVerdict::Valid);
  common::set_unix_clock_for_testing({});
}

TEST(IsHexOfAllowedLength, ChecksLengthAndEveryByte) {
  EXPECT_TRUE(elev::is_hex_of_allowed_length(std::string(40, 'a'), {40}));
  EXPECT_TRUE(elev::is_hex_of_allowed_length(std::string(64, 'F'), {40, 64}));
  EXPECT_FALSE(elev::is_hex_of_allowed_length(std::string(39, 'a') + "g", {40}));
  EXPECT_FALSE(elev::is_hex_of_allowed_length(std::string(39, 'a') + " ", {40}));
  EXPECT_FALSE(elev::is_hex_of_allowed_length(std::string(38, 'a') + "\xc3\xa9", {40}));
  EXPECT_FALSE(elev::is_hex_of_allowed_length(std::string(41, 'a'), {40}));
  EXPECT_FALSE(elev::is_hex_of_allowed_length("", {}));
  EXPECT_FALSE(elev::is_hex_of_allowed_length("ab", {}));
}

}  // namespace
