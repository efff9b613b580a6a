// winget location on folder trees and package commands against the fake
// winget (tests/support/programs/fake_winget).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "actions/admin_action.h"
#include "actions/winget.h"
#include "fake_programs.h"
#include "platform/env.h"
#include "test_platform.h"

namespace actions {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

constexpr const char* kInstaller = "Microsoft.DesktopAppInstaller_";
constexpr const char* kArch = "_x64__8wekyb3d8bbwe";

class EnvGuard {
 public:
  explicit EnvGuard(std::string name) : name_(std::move(name)), saved_(platform::get_env(name_)) {}
  ~EnvGuard() {
    if (saved_) platform::set_env(name_, *saved_); else platform::unset_env(name_);
  }

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

class WingetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes.install("winget", "fake_winget");
    // Nothing to find in the machine's folders: the bare name is run.
    platform::set_env("LOCALAPPDATA", (fakes.dir() / "LocalAppData").string());
    platform::set_env("ProgramFiles", (fakes.dir() / "ProgramFiles").string());
  }

  fs::path apps() const { return fakes.dir() / "ProgramFiles" / "WindowsApps"; }
  fs::path folder(const std::string& name) const {
    fs::create_directories(apps() / name);
    return apps() / name;
  }
  void winget_in(const fs::path& dir) const {
    fs::create_directories(dir);
#ifdef _WIN32
    fs::copy_file(fs::path(KX_SUPPORT_DIR) / "fake_winget.exe", dir / "winget.exe");
#else
    fs::create_symlink(fs::path(KX_SUPPORT_DIR) / "fake_winget", dir / "winget.exe");
#endif
  }
  std::vector<Args> calls() const { return fakes.calls("winget"); }

  EnvGuard local_app_data_{"LOCALAPPDATA"};
  EnvGuard program_files_{"ProgramFiles"};
  kx_test::fake::FakeProgramDir fakes;
};

PackageRequest request(std::string id, std::optional<std::string> version = std::nullopt) {
  return PackageRequest{"winget", std::move(id), std::move(version), "winget"};
}

TEST_F(WingetTest, RefusalsStartNothing) {
  struct Case {
    std::string operation;
    PackageRequest req;
    std::string refusal;
  };
  const Case cases[] = {
      {"install", {"Winget", "Git.Git", {}, "winget"}, "unsupported package provider 'Winget'"},
      {"install", {" winget", "Git.Git", {}, "winget"}, "unsupported package provider ' winget'"},
      {"install", {"choco", "x", {}, "msstore"}, "unsupported package provider 'choco'"},
      {"install", request("   "), "package_id is empty or too long"},
      {"install", request(""), "package_id is empty or too long"},
      {"uninstall", request(std::string(257, 'a')), "package_id is empty or too long"},
      {"install", {"winget", "Git.Git", {}, "msstore"}, "untrusted winget source 'msstore'"},
      {"install", {"winget", "Git.Git", {}, "Winget"}, "untrusted winget source 'Winget'"},
      {"install", request("Git.Git", ""), "version is empty or too long"},
      {"install", request("Git.Git", std::string(129, '1')), "version is empty or too long"},
      // Would be read by winget as options.
      {"install", request("--override"), "package_id must not begin with '-'"},
      {"uninstall", request(" -h"), "package_id must not begin with '-'"},
      {"install", request("Git.Git", "--override=/S"), "version must not begin with '-'"},
  };
  for (const Case& c : cases) {
    auto r = winget_package_command(c.operation, c.req);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.stdout_text, "");
    EXPECT_EQ(r.stderr_text, c.refusal);
  }
  EXPECT_TRUE(calls().empty());
}

TEST_F(WingetTest, InstallAndUninstallCommandLines) {
  const std::string id256(256, 'p');
  EXPECT_TRUE(winget_package_command("install", request("Git.Git")).ok);
  EXPECT_TRUE(winget_package_command("install", request("Git.Git ", "2.44.0")).ok);
  EXPECT_TRUE(winget_package_command("install", request(id256, std::string(128, '9'))).ok);
  EXPECT_TRUE(winget_package_command("uninstall", request("Git.Git", "")).ok);
  EXPECT_TRUE(winget_package_command("uninstall", request("Git.Git", "--bad")).ok);
  const Args install_tail = {"--silent", "--accept-package-agreements", "--accept-source-agreements",
                             "--disable-interactivity"};
  auto install = [&](const std::string& id, std::vector<std::string> version) {
    Args a = {"install", "--id", id, "--exact", "--source", "winget"};
    a.insert(a.end(), install_tail.begin(), install_tail.end());
    a.insert(a.end(), version.begin(), version.end());
    return a;
  };
  const Args uninstall = {"uninstall", "--id", "Git.Git", "--exact", "--source", "winget", "--silent",
                          "--accept-source-agreements", "--disable-interactivity"};
  EXPECT_EQ(calls(), (std::vector<Args>{install("Git.Git", {}),
                                        install("Git.Git ", {"--version", "2.44.0"}),
                                        install(id256, {"--version", std::string(128, '9')}),
                                        uninstall, uninstall}));
}

TEST_F(WingetTest, WingetFailureIsReportedAsItsOutcome) {
  fakes.write("winget.stdout", "No package found matching input criteria.\n");
  fakes.write("winget.exit", "-1978335212");
  auto r = execute_action(InstallPackage{request("No.Such")});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.stdout_text, "No package found matching input criteria.");
  auto u = execute_action(UninstallPackage{request("No.Such")});
  EXPECT_FALSE(u.ok);
  ASSERT_EQ(calls().size(), 2u);
  EXPECT_EQ(calls()[0][0], "install");
  EXPECT_EQ(calls()[1][0], "uninstall");
}

TEST_F(WingetTest, LocalAppDataAliasWinsAndLeavesPathAlone) {
  winget_in(fakes.dir() / "LocalAppData" / "Microsoft" / "WindowsApps");
  winget_in(folder(std::string(kInstaller) + "1.22.1.0" + kArch));
  auto loc = locate_winget();
  EXPECT_EQ(loc.program, (fakes.dir() / "LocalAppData" / "Microsoft" / "WindowsApps" / "winget.exe").string());
  EXPECT_TRUE(loc.extra_path_dirs.empty());
}

TEST_F(WingetTest, GreatestInstallerFolderByByteOrder) {
  struct Case {
    std::vector<std::string> versions;
    std::string chosen;
  };
  const Case cases[] = {
      {{"1.21.0.0", "1.22.0.0"}, "1.22.0.0"},
      {{"1.10.0.0", "1.9.0.0"}, "1.9.0.0"},
  };
  for (const Case& c : cases) {
    fs::remove_all(apps());
    for (const std::string& v : c.versions) winget_in(folder(kInstaller + v + kArch));
    folder(std::string(kInstaller) + "9.99.0.0" + kArch);  // no winget.exe inside: ignored
    auto loc = locate_winget();
    fs::path chosen = apps() / (kInstaller + c.chosen + kArch);
    EXPECT_EQ(loc.program, (chosen / "winget.exe").string());
    EXPECT_EQ(loc.extra_path_dirs, (std::vector<std::string>{chosen.string()}));
  }
}

TEST_F(WingetTest, X64FrameworkFoldersFollowInDescendingOrder) {
  fs::path pkg = folder(std::string(kInstaller) + "1.22.0.0" + kArch);
  winget_in(pkg);
  for (const char* name : {"Microsoft.VCLibs.140.00.UWPDesktop_14.0.30704.0_x64__8wekyb3d8bbwe",
                           "Microsoft.VCLibs.140.00.UWPDesktop_14.0.33519.0_x64__8wekyb3d8bbwe",
                           "Microsoft.UI.Xaml.2.8_8.2310.30001.0_x64__8wekyb3d8bbwe",
                           "Microsoft.UI.Xaml.2.8_8.2310.30001.0_x86__8wekyb3d8bbwe",
                           "Microsoft.VCLibs.140.00.UWPDesktop_14.0.33519.0_arm64__8wekyb3d8bbwe",
                           "Microsoft.VCLibs.140.00_14.0.33519.0_x64__8wekyb3d8bbwe"}) {
    folder(name);
  }
  auto loc = locate_winget();
  EXPECT_EQ(loc.extra_path_dirs,
            (std::vector<std::string>{
                pkg.string(),
                (apps() / "Microsoft.VCLibs.140.00.UWPDesktop_14.0.33519.0_x64__8wekyb3d8bbwe").string(),
                (apps() / "Microsoft.VCLibs.140.00.UWPDesktop_14.0.30704.0_x64__8wekyb3d8bbwe").string(),
                (apps() / "Microsoft.UI.Xaml.2.8_8.2310.30001.0_x64__8wekyb3d8bbwe").string()}));
}

TEST_F(WingetTest, FolderNamesThatAreNotUnicodeAreSkipped) {
#ifdef _WIN32
  KX_SKIP_UNDER_WINE("a file name that is not valid UTF-16 (it keeps names as UTF-8)");
#endif
  winget_in(folder(std::string(kInstaller) + "1.0" + kArch));
#ifdef _WIN32
  // Names are UTF-16 there: a lone surrogate is what cannot be read as Unicode.
  winget_in(apps() / (fs::path(kInstaller).wstring() + L"\xDBFF" + fs::path(kArch).wstring()));  // would sort last
#else
  winget_in(folder(std::string(kInstaller) + "\xff" + kArch));  // would sort last
#endif
  EXPECT_EQ(locate_winget().program, (apps() / (std::string(kInstaller) + "1.0" + kArch) / "winget.exe").string());
}

TEST_F(WingetTest, FallsBackToTheBareName) {
  EXPECT_EQ(locate_winget().program, "winget");
  platform::unset_env("LOCALAPPDATA");
  platform::unset_env("ProgramFiles");
  EXPECT_EQ(locate_winget().program, "winget");
  // A relative folder would be looked up in the current folder.
  platform::set_env("ProgramFiles", "relative");
  EXPECT_EQ(locate_winget().program, "winget");
}

TEST_F(WingetTest, PackageWingetRunsWithItsFoldersFirstOnPath) {
  fs::path pkg = folder(std::string(kInstaller) + "1.22.0.0" + kArch);
  winget_in(pkg);
  fs::path vclibs = folder("Microsoft.VCLibs.140.00.UWPDesktop_14.0.33519.0_x64__8wekyb3d8bbwe");
  std::string path_before = platform::get_env("PATH").value_or("");
  auto r = winget_package_command("install", request("Git.Git"));
  EXPECT_TRUE(r.ok) << r.stderr_text;
  const std::string sep = kx_test::fake::kPathListSeparator;
  EXPECT_EQ(fakes.read("winget.path"), pkg.string() + sep + vclibs.string() + sep + path_before);
  EXPECT_EQ(calls().size(), 1u);
}

}  // namespace
}  // namespace actions
