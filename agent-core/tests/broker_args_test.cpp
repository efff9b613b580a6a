#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "broker_args.h"
#include "agent-core/broker_clock.h"
#include "agent-core/socket_address.h"
#include "common/clock.h"

namespace broker_host {
namespace {

constexpr std::int64_t kNow = 1'800'000'000;

class BrokerArgsTest : public ::testing::Test {
 protected:
  void SetUp() override { common::set_unix_clock_for_testing([] { return kNow; }); }
  void TearDown() override { common::set_unix_clock_for_testing({}); }
};

std::string error_of(const std::vector<std::string>& args) {
  common::Result<BrokerArgs> r = parse_broker_args(args);
  return r.ok() ? std::string("ok") : r.error().text;
}

std::vector<std::string> five(std::string expiry) { return {"op-1", "url", "digest", "thumb", std::move(expiry)}; }

TEST_F(BrokerArgsTest, MissingArgumentsNameTheFirstOneMissing) {
  const std::vector<std::string> full = five(std::to_string(kNow + 60));
  const char* expected[] = {
      "installer broker operation id is missing",    "installer broker artifact URL is missing",
      "installer broker artifact digest is missing", "installer broker signer identity is missing",
      "installer broker authorization expiry is missing",
  };
  for (std::size_t n = 0; n < 5; ++n) {
    EXPECT_EQ(error_of(std::vector<std::string>(full.begin(), full.begin() + n)), expected[n]) << n << " arguments";
  }
}

TEST_F(BrokerArgsTest, KeepsTheArgumentsExactlyAsReceived) {
  common::Result<BrokerArgs> r = parse_broker_args(
      std::vector<std::string>{" Op ", "HTTPS://x ", "ABC", "def", "+000" + std::to_string(kNow + 1)});
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(r->op_id, " Op ");
  EXPECT_EQ(r->artifact_url, "HTTPS://x ");
  EXPECT_EQ(r->artifact_sha256, "ABC");
  EXPECT_EQ(r->signer_thumbprint, "def");
  EXPECT_EQ(r->expires_unix, kNow + 1);
}

TEST_F(BrokerArgsTest, ExpiryTextMustBeASignedDecimal) {
  for (const char* text : {"", "+", "-", " 1800000060", "1800000060 ", "1.8e9", "0x10", "9223372036854775808",
                           "1_800_000_060", "١٢"}) {
    EXPECT_EQ(error_of(five(text)), "installer broker authorization expiry is invalid") << '"' << text << '"';
  }
}

TEST_F(BrokerArgsTest, ASixthArgumentIsCheckedAfterTheExpiryTextAndBeforeItsWindow) {
  std::vector<std::string> args = five("garbage");
  args.push_back("extra");
  EXPECT_EQ(error_of(args), "installer broker authorization expiry is invalid");
  args[4] = std::to_string(kNow - 5);  // expired, but the extra argument is seen first
  EXPECT_EQ(error_of(args), "installer broker received unexpected arguments");
}

TEST_F(BrokerArgsTest, ExpiryMustLieInTheFutureAndAtMost660SecondsAhead) {
  const char* refused = "installer broker authorization is expired or exceeds its maximum lifetime";
  struct Case {
    std::int64_t expiry;
    bool accepted;
  } cases[] = {
      {kNow, false},       {kNow + 1, true},     {kNow + 660, true},
      {kNow + 661, false}, {-5, false},          {std::numeric_limits<std::int64_t>::max(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(five(std::to_string(c.expiry))), c.accepted ? "ok" : refused) << c.expiry;
  }
}

TEST_F(BrokerArgsTest, TheUpperBoundSaturatesNearTheEndOfTime) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  common::set_unix_clock_for_testing([max] { return max - 10; });
  EXPECT_EQ(error_of(five(std::to_string(max))), "ok");
}

// A clock set before 1970 reads as 0: an expiry just ahead of 1970 is
// accepted, one before 1970 is refused as expired.
TEST_F(BrokerArgsTest, AClockBefore1970ReadsAsZero) {
  common::set_unix_clock_for_testing([] { return std::int64_t{-5000}; });
  EXPECT_EQ(agent_core::broker_unix_now(), 0);
  for (const char* accepted : {"1", "300", "660"}) EXPECT_EQ(error_of(five(accepted)), "ok") << accepted;
  for (const char* refused : {"-3000", "-1", "0", "661"}) {
    EXPECT_EQ(error_of(five(refused)), "installer broker authorization is expired or exceeds its maximum lifetime")
        << refused;
  }
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(agent_core::seconds_or_zero_before_1970(min), 0);
  EXPECT_EQ(agent_core::seconds_or_zero_before_1970(-1), 0);
  EXPECT_EQ(agent_core::seconds_or_zero_before_1970(0), 0);
  EXPECT_EQ(agent_core::seconds_or_zero_before_1970(1765000000), 1765000000);
}

TEST(BrokerBindAddress, AcceptsOnlyLiteralLoopbackAddressesWithAFixedPort) {
  struct Case {
    const char* value;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"127.0.0.1:8080", nullptr},
      {"127.8.9.10:1", nullptr},
      {"[::1]:65535", nullptr},
      {"[0:0:0:0:0:0:0:1]:80", nullptr},
      {"[::1%2]:80", nullptr},
      {"0.0.0.0:80", "installer broker requires a fixed loopback-only port"},
      {"192.168.1.5:80", "installer broker requires a fixed loopback-only port"},
      {"[::ffff:127.0.0.1]:80", "installer broker requires a fixed loopback-only port"},
      {"[::]:80", "installer broker requires a fixed loopback-only port"},
      {"127.0.0.1:0", "installer broker requires a fixed loopback-only port"},
      {"[::1]:0", "installer broker requires a fixed loopback-only port"},
      {"localhost:80", "installer broker bind address is invalid"},
      {"127.0.0.1", "installer broker bind address is invalid"},
      {"127.0.0.1:65536", "installer broker bind address is invalid"},
      {"127.0.0.1:+80", "installer broker bind address is invalid"},
      {"127.0.0.1:", "installer broker bind address is invalid"},
      {"127.0.0.256:80", "installer broker bind address is invalid"},
      {"127.0.0:80", "installer broker bind address is invalid"},
      {"127.0.0.01:80", "installer broker bind address is invalid"},
      {"::1:80", "installer broker bind address is invalid"},
      {"[::1]80", "installer broker bind address is invalid"},
      {"[1::2::3]:80", "installer broker bind address is invalid"},
      {"[1:2:3:4:5:6:7:8:9]:80", "installer broker bind address is invalid"},
      {"[12345::1]:80", "installer broker bind address is invalid"},
      {" 127.0.0.1:80", "installer broker bind address is invalid"},
      {"", "installer broker bind address is invalid"},
  };
  for (const Case& c : cases) {
    common::Status s = check_bind_address(std::string(c.value), true);
    EXPECT_EQ(s.ok() ? std::string("ok") : s.error().text, c.error ? c.error : "ok") << c.value;
  }
  EXPECT_EQ(check_bind_address(std::nullopt, true).error().text, "installer broker bind address is missing");
  EXPECT_EQ(check_bind_address(std::string("127.0.0.1:80"), false).error().text,
            "installer broker bind address is missing");
}

TEST(BrokerBindAddress, ReadsIpv6GroupsAndAnIpv4Tail) {
  std::optional<agent_core::SocketAddress> a = agent_core::parse_socket_address("[fe80::1:2]:443");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->is_v6);
  EXPECT_EQ(a->port, 443);
  EXPECT_EQ(a->bytes[0], 0xfe);
  EXPECT_EQ(a->bytes[1], 0x80);
  EXPECT_EQ(a->bytes[13], 0x01);
  EXPECT_EQ(a->bytes[15], 0x02);
  std::optional<agent_core::SocketAddress> mapped = agent_core::parse_socket_address("[::ffff:10.1.2.3]:1");
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->bytes[10], 0xff);
  EXPECT_EQ(mapped->bytes[12], 10);
  EXPECT_EQ(mapped->bytes[15], 3);
}

TEST(BrokerAccessToken, LengthInBytesMustLieBetween32And256) {
  const char* bad = "installer broker capability token length is invalid";
  struct Case {
    std::string token;
    bool accepted;
  } cases[] = {
      {std::string(31, 'a'), false},  {std::string(32, 'a'), true},   {std::string(256, 'a'), true},
      {std::string(257, 'a'), false}, {std::string(40, ' '), true},   {std::string(16, '\xc3') + "", false},
      {"\xc3\xa9" + std::string(30, 'a'), true},
  };
  for (const Case& c : cases) {
    common::Status s = check_access_token(c.token, true);
    EXPECT_EQ(s.ok() ? std::string("ok") : s.error().text, c.accepted ? "ok" : bad) << c.token.size() << " bytes";
  }
  EXPECT_EQ(check_access_token(std::nullopt, true).error().text, "installer broker capability token is missing");
  EXPECT_EQ(check_access_token(std::string(40, 'a'), false).error().text,
            "installer broker capability token is missing");
}

}  // namespace
}  // namespace broker_host
