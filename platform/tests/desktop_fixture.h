// The desktop tests' fixture: a sandboxed stand-in desktop.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "desktop_sandbox.h"
#include "platform/window.h"

namespace platform::desktop_test {

namespace dt = desktop_testing;

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_ = std::make_unique<kx_test::DesktopSandbox>();
    machine_ = sandbox_->machine();
  }
  void TearDown() override { sandbox_.reset(); }

  pid_t spawn(const std::string& program, std::vector<std::string> args) {
    return sandbox_->spawn(program, std::move(args));
  }
  pid_t start_scene(const std::string& scene, const std::string& title) {
    pid_t pid = sandbox_->start_scene_file(scene, title);
    EXPECT_NE(pid, 0) << "no window " << title;
    return pid;
  }
  WindowHandle wait_for_window(const std::string& title) { return sandbox_->wait_for_window(title); }
  std::optional<int> wait_exit(pid_t pid) { return sandbox_->wait_exit(pid); }
  std::vector<common::json::Value> journal(const std::string& event) { return sandbox_->journal(event); }

  std::unique_ptr<kx_test::DesktopSandbox> sandbox_;
  std::filesystem::path machine_;
};

}  // namespace platform::desktop_test
