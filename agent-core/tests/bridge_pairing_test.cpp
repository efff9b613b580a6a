// The access token's sources and pairing a browser extension, with real
// files under a private local application data folder.
#include <fstream>
#include <sstream>

#include "agent-core/bridge_token.h"
#include "bridge_fixture.h"
#include "common/text.h"
#include "test_platform.h"
#ifdef _WIN32
#include <aclapi.h>
#include <sddl.h>
#endif

namespace agent_core::bridge_test {
namespace {

namespace fs = std::filesystem;

constexpr char kOrigin[] = "Origin: chrome-extension://abcdefghijklmnopabcdefghijklmnop\r\n";
const std::string kOffered = "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718";  // 48 hex characters

std::string pair_body(std::string_view token) { return "{\"token\":\"" + std::string(token) + "\"}"; }

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

#ifdef _WIN32
// The file's DACL in its SDDL form: who may open the token file.
std::string file_dacl(const fs::path& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                            nullptr, &sd) != ERROR_SUCCESS) {
    return "<unreadable>";
  }
  LPWSTR text = nullptr;
  std::string out = "<unconvertible>";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                           nullptr)) {
    out.assign(text, text + wcslen(text));  // SDDL is ASCII
    LocalFree(text);
  }
  LocalFree(sd);
  return out;
}
#endif

class PairingTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    token_env_.emplace("KX_DESKTOP_AGENT_TOKEN", "   ");
  }
  void TearDown() override {
    remove_token_folder();
    BridgeTest::TearDown();
  }
  fs::path token_file() const { return local_ / "The Tavrelon" / "desktop-agent-token"; }
  // Wine keeps no file ACL and turns the owner-only one into a read-only
  // file, which neither the test nor a pairing that lost a race (its
  // temporary file) can remove until it is writable again.
  void remove_token_folder() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(token_file().parent_path(), ec)) {
      fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ec);
    }
    fs::remove_all(token_file().parent_path());
  }
  std::string error_of(const Reply& r) { return *r.json().find("error")->as_string(); }
};

TEST_F(PairingTest, TokenSources) {
  EXPECT_EQ(token_file_path(), token_file());
  EXPECT_EQ(load_pairing_token(), std::nullopt);

  fs::create_directories(token_file().parent_path());
  std::ofstream(token_file()) << kOffered << "\r\n";
  EXPECT_EQ(load_pairing_token(), kOffered);
  std::ofstream(token_file()) << " \n\t";
  EXPECT_EQ(load_pairing_token(), std::nullopt);
  std::ofstream(token_file()) << "\xFF" << kOffered;
  EXPECT_EQ(load_pairing_token(), std::nullopt);  // not UTF-8

  // The variable wins unless blank, and is kept whole.
  kx_test::ScopedEnv spaced("KX_DESKTOP_AGENT_TOKEN", "tok ");
  EXPECT_EQ(load_pairing_token(), "tok ");

  kx_test::ScopedEnv no_local("LOCALAPPDATA", std::nullopt);
  kx_test::ScopedEnv profile("USERPROFILE", "/home/someone");
  EXPECT_EQ(token_file_path(), fs::path("/home/someone") / "AppData" / "Local" / "The Tavrelon" / "desktop-agent-token");
  kx_test::ScopedEnv no_profile("USERPROFILE", std::nullopt);
  EXPECT_EQ(token_file_path(), std::nullopt);
}

TEST(BridgeTokenCompare, ConstantTimeEqAndHex) {
  EXPECT_FALSE(constant_time_eq("", "a"));
  EXPECT_TRUE(constant_time_eq("", ""));
  const std::string a(48, 'q');
  std::string b = a;
  EXPECT_TRUE(constant_time_eq(a, b));
  b.back() = 'r';
  EXPECT_FALSE(constant_time_eq(a, b));
  EXPECT_FALSE(constant_time_eq(a, a + '\0'));
}

TEST_F(PairingTest, OriginAndTokenForm) {
  start_bridge();
  struct Case {
    const char* name;
    std::string headers;
    std::string body;
    int status;
    std::string error;
  };
  const std::string good_origin = kOrigin;
  const std::vector<Case> cases = {
      {"no origin", "", pair_body(kOffered), 401, "pairing refused: untrusted browser origin"},
      {"trailing slash", "Origin: chrome-extension://abcdefghijklmnopabcdefghijklmnop/\r\n", pair_body(kOffered), 401,
       "pairing refused: untrusted browser origin"},
      {"other extension", "Origin: chrome-extension://bbcdefghijklmnopabcdefghijklmnop\r\n", pair_body(kOffered), 401,
       "pairing refused: untrusted browser origin"},
      {"no token", good_origin, "{}", 400, "pairing requires a token"},
      {"token number", good_origin, R"({"token":5})", 400, "pairing requires a token"},
      {"47 chars", good_origin, pair_body(kOffered.substr(1)), 400,
       "pairing token must be 24 random bytes encoded as hex"},
      {"49 chars", good_origin, pair_body(kOffered + "a"), 400, "pairing token must be 24 random bytes encoded as hex"},
      {"a g", good_origin, pair_body("g" + kOffered.substr(1)), 400,
       "pairing token must be 24 random bytes encoded as hex"},
  };
  for (const Case& c : cases) {
    const Reply r = post("/pair", c.body, c.headers);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(error_of(r), c.error) << c.name;
  }
  EXPECT_FALSE(fs::exists(token_file()));
}

TEST_F(PairingTest, PairStoresTheTokenOnceAndItAuthenticates) {
  start_bridge();
  const std::string upper = common::ascii_upper(kOffered);
  const Reply first = post("/pair", pair_body(upper), kOrigin);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.body, R"({"alreadyPaired":false,"ok":true,"paired":true})");
  EXPECT_EQ(read_file(token_file()), upper);
  // Nothing but the token file is left in its folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(token_file().parent_path()), fs::directory_iterator()), 1);
#ifdef _WIN32
  if (!kx_test::under_wine()) {  // Wine stores no file ACL
    EXPECT_EQ(file_dacl(token_file()), "D:P(A;;FA;;;OW)");
  }
#else
  EXPECT_EQ(fs::status(token_file()).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
#endif

  EXPECT_EQ(post("/pair", pair_body(upper), kOrigin).body, R"({"alreadyPaired":true,"ok":true,"paired":true})");
  const Reply other = post("/pair", pair_body(kOffered), kOrigin);  // another case is another token
  EXPECT_EQ(other.status, 409);
  EXPECT_EQ(error_of(other), "desktop agent is already paired to this Windows user");

  // The stored token takes effect with the next request.
  EXPECT_EQ(post("/run-op", "{\"token\":\"" + upper + "\",\"op\":\"list_windows\"}").status, 200);
  EXPECT_EQ(post("/run-op", "{\"token\":\"" + kOffered + "\",\"op\":\"list_windows\"}").status, 401);
}

TEST_F(PairingTest, ConcurrentPairingsStoreExactlyOneToken) {
  start_bridge();
  for (int round = 0; round < 5; ++round) {
    remove_token_folder();
    std::vector<std::string> offered;
    for (int i = 0; i < 4; ++i) offered.push_back(std::string(47, "0123"[i]) + std::to_string(round));
    std::vector<Reply> replies(offered.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < offered.size(); ++i) {
      threads.emplace_back([&, i] { replies[i] = post("/pair", pair_body(offered[i]), kOrigin); });
    }
    for (auto& t : threads) t.join();
    int winners = 0;
    for (std::size_t i = 0; i < offered.size(); ++i) {
      if (replies[i].status == 200) {
        ++winners;
        EXPECT_EQ(read_file(token_file()), offered[i]);
      } else {
        EXPECT_EQ(replies[i].status, 409);
        EXPECT_TRUE(error_of(replies[i]) == "desktop agent pairing could not be completed" ||
                    error_of(replies[i]) == "desktop agent is already paired to this Windows user");
      }
    }
    EXPECT_EQ(winners, 1);
  }
}

TEST_F(PairingTest, StoreThatFailsAnswers409) {
  kx_test::ScopedEnv no_local("LOCALAPPDATA", std::nullopt);
  kx_test::ScopedEnv no_profile("USERPROFILE", std::nullopt);
  start_bridge();
  const Reply r = post("/pair", pair_body(kOffered), kOrigin);
  EXPECT_EQ(r.status, 409);
  EXPECT_EQ(error_of(r), "desktop agent pairing could not be completed");
}

}  // namespace
}  // namespace agent_core::bridge_test
