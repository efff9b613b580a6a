// A test fixture on a stand-in desktop of the test's own (DesktopSandbox):
// scenes shown as applications of this test process, and sim_app processes
// started on the same machine.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_sandbox.h"
#include "platform/desktop_testing.h"

namespace desktop::testing {

// This test process's id (the stand-in drops the windows of ended processes,
// so in-process scenes belong to a live process: this one).
inline std::uint32_t this_process_id() {
  return static_cast<std::uint32_t>(std::stoul(std::filesystem::read_symlink("/proc/self").string()));
}

class StandInDesktop : public ::testing::Test {
 protected:
  void SetUp() override { sandbox_.emplace(); }
  void TearDown() override { sandbox_.reset(); }

  // Shows `scene` as an application of this process; the handles of its
  // windows in scene order.
  std::vector<platform::WindowHandle> show(std::string_view scene,
                                           std::string_view image = "C:\\Temp\\Setup.exe") {
    auto shown = platform::desktop_testing::show_scene(this_process_id(), image, scene);
    EXPECT_TRUE(shown.ok()) << (shown.ok() ? std::string() : shown.error().text);
    return shown.ok() ? *shown : std::vector<platform::WindowHandle>{};
  }

  // Starts sim_app on this machine with a scene of tests/support/scenes and
  // waits for its window titled `title`; 0 when it did not come.
  platform::WindowHandle start_sim_app(std::string_view scene, std::string_view title) {
    if (sandbox_->start_scene_file(std::string(scene), std::string(title)) == 0) {
      ADD_FAILURE() << "no window " << title;
      return 0;
    }
    return platform::desktop_testing::find_window_by_title(title);
  }

  std::optional<kx_test::DesktopSandbox> sandbox_;
};

}  // namespace desktop::testing
