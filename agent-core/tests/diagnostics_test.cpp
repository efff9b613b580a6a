#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "diagnostics.h"
#include "scoped_env.h"
#include "second_account.h"
#include "test_platform.h"

namespace broker_host {
namespace {

namespace fs = std::filesystem;

class DiagnosticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("kx-diag-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

TEST_F(DiagnosticsTest, TheVariableNamesTheFileEvenWhenEmptyElseTheTemporaryFolderHoldsIt) {
  {
    kx_test::ScopedEnv set("KX_INSTALLER_BROKER_DIAGNOSTIC", (dir_ / "d.log").string());
    EXPECT_EQ(diagnostics_path(), dir_ / "d.log");
  }
  {
    kx_test::ScopedEnv empty("KX_INSTALLER_BROKER_DIAGNOSTIC", "");
    EXPECT_EQ(diagnostics_path(), fs::path());
  }
  kx_test::ScopedEnv unset("KX_INSTALLER_BROKER_DIAGNOSTIC", std::nullopt);
  kx_test::ScopedEnv tmp("TMP", dir_.string());
  EXPECT_EQ(diagnostics_path(), dir_ / "tavrelon-installer-broker-last-error.log");
}

TEST_F(DiagnosticsTest, ReplacesAnEarlierReportWithTheTextAlone) {
  fs::path p = dir_ / "last.log";
  std::ofstream(p) << "a much longer report from an earlier run\n";
  write_diagnostics(p, "installer broker staging failed: boom");
  EXPECT_EQ(read(p), "installer broker staging failed: boom");
}

TEST_F(DiagnosticsTest, ALinkAtThePathIsLeftAloneAndItsTargetUntouched) {
  KX_SKIP_UNDER_WINE("symbolic links");
  fs::path target = dir_ / "precious";
  std::ofstream(target) << "keep me";
  fs::create_symlink(target, dir_ / "last.log");
  write_diagnostics(dir_ / "last.log", "report");
  EXPECT_EQ(read(target), "keep me");
  EXPECT_TRUE(fs::is_symlink(dir_ / "last.log"));
}

// The broker writes as LocalSystem: a file at the path that another account
// owns, or that has a name elsewhere, would carry its text to that account.
TEST_F(DiagnosticsTest, AFileOfAnotherOwnerOrWithASecondNameIsLeftUnwritten) {
  KX_SKIP_ON_WINDOWS("the second account of the stand-in");
#ifndef _WIN32
  struct Case {
    const char* what;
    std::function<void(const fs::path& at)> arrange;
  } cases[] = {
      {"another account's file",
       [](const fs::path& at) {
         std::ofstream(at) << "keep me";
         ASSERT_EQ(::chown(at.c_str(), kx_test::kSecondAccountId, kx_test::kSecondAccountId), 0);
       }},
      {"a file with a second name",
       [&](const fs::path& at) {
         std::ofstream(dir_ / "theirs") << "keep me";
         fs::create_hard_link(dir_ / "theirs", at);
       }},
  };
  for (const Case& c : cases) {
    const fs::path at = dir_ / (std::string(c.what) + ".log");
    c.arrange(at);
    write_diagnostics(at, "report");
    EXPECT_EQ(read(at), "keep me") << c.what;
  }
#endif
}

TEST_F(DiagnosticsTest, AMissingFolderIsSilentlyIgnored) {
  write_diagnostics(dir_ / "no-such-folder" / "last.log", "report");
  EXPECT_FALSE(fs::exists(dir_ / "no-such-folder"));
}

}  // namespace
}  // namespace broker_host
