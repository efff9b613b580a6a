// A stand-in machine of one test's own with its interactive desktop: scenes
// the test shows as applications of this test process, or sim_app processes
// started on the machine; the folder is removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/desktop_testing.h"
#include "platform/process.h"
#include "sim_app.h"

namespace desktop::testing {

// This test process's id (the stand-in drops the windows of ended processes,
// so in-process scenes belong to a live process: this one).
inline std::uint32_t this_process_id() {
  return static_cast<std::uint32_t>(std::stoul(std::filesystem::read_symlink("/proc/self").string()));
}

class StandInDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    machine_ = std::filesystem::temp_directory_path() /
               ("kx-desktop-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(machine_ / "desktop");
    platform::desktop_testing::set_desktop_dir(machine_ / "desktop");
    auto reset = platform::desktop_testing::reset_desktop();
    ASSERT_TRUE(reset.ok()) << reset.error().text;
  }
  void TearDown() override {
    for (auto& child : children_) child.process.kill_tree(1);
    children_.clear();
    platform::desktop_testing::set_desktop_dir({});
    std::error_code ec;
    std::filesystem::remove_all(machine_, ec);
  }

  // Shows `scene` as an application of this process; the handles of its
  // windows in scene order.
  std::vector<platform::WindowHandle> show(std::string_view scene,
                                           std::string_view image = "C:\\Temp\\Setup.exe") {
    return show_as(this_process_id(), scene, image);
  }
  std::vector<platform::WindowHandle> show_as(std::uint32_t pid, std::string_view scene, std::string_view image) {
    auto shown = platform::desktop_testing::show_scene(pid, image, scene);
    EXPECT_TRUE(shown.ok()) << (shown.ok() ? std::string() : shown.error().text);
    return shown.ok() ? *shown : std::vector<platform::WindowHandle>{};
  }

  // Starts sim_app on this machine with a scene of tests/support/scenes and
  // waits (up to about 10 seconds) for its window titled `title`.
  platform::WindowHandle start_sim_app(std::string_view scene, std::string_view title) {
    auto spawned = platform::spawn_with_pipes(platform::ChildStart{
        kx_test::sim::program().string(), {kx_test::sim::scene_file(scene).string(), "--machine", machine_.string()},
        std::nullopt});
    EXPECT_TRUE(spawned.ok()) << (spawned.ok() ? std::string() : spawned.error().text);
    if (!spawned.ok()) return 0;
    children_.push_back(std::move(*spawned));  // its pipes stay open while it runs
    for (int i = 0; i < 1000; ++i) {
      if (auto hwnd = platform::desktop_testing::find_window_by_title(title)) return hwnd;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no window " << title;
    return 0;
  }

  std::filesystem::path machine_;
  std::vector<platform::SpawnedChild> children_;
};

}  // namespace desktop::testing
