// The broker's diagnostics folder in the program-data folder, where every
// account may create folders: a name another account took first is taken
// back by the real helper, through its launch verb and its install command.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "actions/artifacts.h"
#include "common/clock.h"
#include "elev_signing.h"
#include "elevation-protocol/response.h"
#include "helper_program.h"
#include "pipe_client.h"
#include "platform/session_launch.h"
#include "scoped_env.h"
#include "second_account.h"

namespace {

namespace fs = std::filesystem;
using kx_test::HelperCopy;

constexpr std::string_view kSha = "0123456789ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef";
constexpr std::string_view kThumb = "00112233445566778899AABBCCDDEEFF00112233";

// How the other account takes the name "The Tavrelon" first.
struct Taking {
  const char* what;
  bool link;  // a link is moved as itself
  std::function<int(const std::string& at, const std::string& theirs)> take;  // as that account
};

const std::vector<Taking>& takings() {
  static const std::vector<Taking> all = {
      {"a folder of its own", false, [](const std::string& at, const std::string&) {
         return kx_test::errno_of(::mkdir(at.c_str(), 0777));
       }},
      {"a file of its own", false, [](const std::string& at, const std::string&) {
         const int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
         return fd < 0 ? errno : kx_test::errno_of(::close(fd));
       }},
      {"a link to a folder of its own", true, [](const std::string& at, const std::string& theirs) {
         return kx_test::errno_of(::symlink(theirs.c_str(), at.c_str()));
       }},
  };
  return all;
}

class HelperDiagnosticsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(program_data());
    // As on Windows, where every user may create folders there.
    fs::permissions(program_data(), fs::perms(01777));
    fs::create_directories(theirs());
    ASSERT_EQ(::chown(theirs().c_str(), kx_test::kSecondAccountId, kx_test::kSecondAccountId), 0);
  }

  fs::path program_data() const { return copy_.machine() / "ProgramData"; }
  fs::path folder() const { return program_data() / "The Tavrelon"; }
  fs::path theirs() const { return copy_.dir() / "theirs"; }

  void take_name_first(const Taking& t) {
    const std::string at = folder().string();
    const std::string target = theirs().string();
    ASSERT_EQ(kx_test::as_second_account([&] { return t.take(at, target); }), 0) << t.what;
  }

  // The entries of the program-data folder that were moved aside.
  std::vector<fs::path> moved_aside() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(program_data())) {
      if (e.path().filename().string().rfind("The Tavrelon.moved-", 0) == 0) out.push_back(e.path());
    }
    return out;
  }

  static std::string moved_line(const fs::path& folder, const fs::path& aside) {
    return "diagnostics folder " + folder.string() + " was not a protected folder: moved it to " + aside.string() +
           " and made a protected one in its place\n";
  }

  // The folder is the helper's account's alone.
  void expect_protected() const {
    struct stat st {};
    ASSERT_EQ(::lstat(folder().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }

  kx_test::ScopedEnv no_key_setting_{"KX_CLOUD_PUBLIC_HEX", std::nullopt};
  kx_test::ScopedEnv no_program_data_{"ProgramData", std::nullopt};
  HelperCopy copy_;
};

TEST_F(HelperDiagnosticsFolder, ALaunchTakesTheNameBackAndGoesOn) {
  const std::string broker = platform::program_file_name("tavrelon-installer-broker");
  fs::copy_file(fs::path(KX_SUPPORT_DIR) / platform::program_file_name("fake_broker"), copy_.dir() / broker);
  fs::create_directories(copy_.machine() / "session");
  std::ofstream(copy_.machine() / "session" / "active") << "1\n";
  const kx_test::CloudKey cloud = kx_test::CloudKey::fresh();
  auto helper = copy_.start({"console", cloud.public_hex()});
  ASSERT_TRUE(helper->wait_listening()) << helper->err();

  int served = 0;
  for (const Taking& t : takings()) {
    SCOPED_TRACE(t.what);
    take_name_first(t);
    const elevation::InteractiveInstallerLaunch verb{common::unix_now() + 300, actions::artifact_url_for(kSha, ".exe"),
                                                     std::string(kSha), std::string(kThumb)};
    auto reply = kx_test::exchange(copy_.socket(),
                                   kx_test::request_body(cloud.sign("op-taken-" + std::to_string(served), verb)));
    ASSERT_TRUE(reply);
    auto answer = elevation::read_elev_response(*reply);
    ASSERT_TRUE(answer.ok()) << *reply;
    EXPECT_TRUE(answer->ok) << answer->message;
    served += answer->ok ? 1 : 0;
    expect_protected();

    const std::vector<fs::path> aside = moved_aside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(fs::is_symlink(aside[0]), t.link);
    EXPECT_TRUE(helper->wait_for_stderr(moved_line(folder(), aside[0])));
    fs::remove_all(aside[0]);
    fs::remove_all(folder());
  }
  EXPECT_EQ(served, 3);
  EXPECT_TRUE(fs::is_empty(theirs())) << "nothing made through a link";
}

TEST_F(HelperDiagnosticsFolder, InstallMakesTheFolderProtectedTakingTheNameBack) {
  const Taking& t = takings().front();
  take_name_first(t);
  auto r = copy_.run({"install", kx_test::CloudKey::fresh().public_hex()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  expect_protected();
  const std::vector<fs::path> aside = moved_aside();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(r.err, moved_line(folder(), aside[0]));

  // A program-data folder that lets others rename what it holds still refuses.
  fs::permissions(program_data(), fs::perms::all);
  auto refused = copy_.run({"uninstall"});
  ASSERT_EQ(refused.exit_code, 0) << refused.err;
  auto again = copy_.run({"install", kx_test::CloudKey::fresh().public_hex()});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find(program_data().string() + " may be changed by other accounts; refusing to use it"),
            std::string::npos)
      << again.err;
}

}  // namespace
#endif
