// The stand-in's console-session launch of a held program: what starts is the
// file that was checked, whatever has been renamed into its place since.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <filesystem>
#include <fstream>
#include <string>

#include "eventually.h"
#include "job_fixture.h"
#include "platform/protected_dir.h"
#include "platform/session_launch.h"

namespace {

namespace fs = std::filesystem;
using kx_job_test::TempDir;

std::string text_of(const fs::path& p) {
  std::ifstream in(p);
  std::string s;
  std::getline(in, s);
  return s;
}

void write_script(const fs::path& at, const std::string& says, const fs::path& marker) {
  std::ofstream(at) << "#!/bin/sh\necho " << says << " > '" << marker.string() << "'\n";
  fs::permissions(at, fs::perms::owner_all);
}

TEST(SessionLaunchStandin, AHeldProgramStartsAsItWasCheckedNotWhatTookItsName) {
  TempDir top;
  fs::create_directories(top.path() / "session");
  std::ofstream(top.path() / "session" / "active") << "1\n";
  platform::session_testing::set_session_dir(top.path() / "session");
  const fs::path folder = top.path() / "program";
  ASSERT_TRUE(platform::ensure_protected_dir(folder).ok());
  const fs::path marker = top.path() / "ran";
  write_script(folder / "broker", "held", marker);
  auto held = platform::open_file_in_protected_dir(folder, "broker");
  ASSERT_TRUE(held.ok()) << held.error().text;
  write_script(top.path() / "swapped", "swapped", marker);
  fs::rename(top.path() / "swapped", folder / "broker");

  platform::ConsoleSessionLaunch launch;
  launch.command_line = "\"" + (folder / "broker").string() + "\"";
  launch.environment_block = u"PATH=/usr/bin:/bin";
  launch.environment_block.push_back(u'\0');
  launch.environment_block.push_back(u'\0');
  launch.held_program = &*held;
  const platform::SessionLaunchOutcome outcome = platform::launch_in_console_session(launch);
  platform::session_testing::set_session_dir({});
  EXPECT_TRUE(outcome.started() || outcome.step == platform::SessionLaunchStep::ExitedDuringStartup);
  EXPECT_EQ(outcome.exit_code, 0u);
  ASSERT_TRUE(kx_test::eventually([&] { return !text_of(marker).empty(); }));
  EXPECT_EQ(text_of(marker), "held");
}

}  // namespace
#endif
