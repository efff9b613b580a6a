// A stand-in desktop of the test's own in a fresh folder, and sim_app
// processes started on it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop_testing.h"
#include "platform/window.h"
#include "sim_app.h"

extern char** environ;

namespace platform::desktop_test {

namespace dt = desktop_testing;

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kx-desktop-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    machine_ = tmpl;
    dt::set_desktop_dir(machine_ / "desktop");
    ASSERT_TRUE(dt::reset_desktop().ok());
  }

  void TearDown() override {
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    dt::set_desktop_dir({});
    dt::set_clock_for_testing({});
    std::error_code ec;
    std::filesystem::remove_all(machine_, ec);
  }

  // Starts `program` with `args` and an empty environment.
  pid_t spawn(const std::string& program, std::vector<std::string> args) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    char* envp[] = {nullptr};
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, cargv.data(), envp), 0);
    children_.push_back(pid);
    return pid;
  }

  // Starts sim_app on this desktop with a scene of tests/support/scenes and
  // waits for the window titled `title`.
  pid_t start_scene(const std::string& scene, const std::string& title) {
    pid_t pid = spawn(kx_test::sim::program().string(),
                      {kx_test::sim::scene_file(scene).string(), "--machine", machine_.string()});
    EXPECT_NE(wait_for_window(title), 0u) << "no window " << title;
    return pid;
  }

  WindowHandle wait_for_window(const std::string& title) {
    for (int i = 0; i < 1000; ++i) {
      if (WindowHandle h = dt::find_window_by_title(title)) return h;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }

  // The exit code of a child, waiting at most about 20 seconds.
  std::optional<int> wait_exit(pid_t pid) {
    for (int i = 0; i < 2000; ++i) {
      int status = 0;
      pid_t r = ::waitpid(pid, &status, WNOHANG);
      if (r == pid) {
        std::erase(children_, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  // Journal lines whose "event" is `event`.
  std::vector<common::json::Value> journal(const std::string& event) {
    std::vector<common::json::Value> out;
    auto all = dt::read_journal();
    EXPECT_TRUE(all.ok());
    if (!all.ok()) return out;
    for (auto& line : *all) {
      const auto* e = line.find("event");
      if (e && e->as_string() && *e->as_string() == event) out.push_back(line);
    }
    return out;
  }

  std::filesystem::path machine_;
  std::vector<pid_t> children_;
};

}  // namespace platform::desktop_test
