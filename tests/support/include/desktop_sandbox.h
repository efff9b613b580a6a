// A stand-in desktop of one test's own: points this process's desktop at a
// fresh machine folder, starts sim_app processes on it and ends them (and
// removes the folder) afterwards, so tests neither see nor disturb the
// desktop other test programs share.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "eventually.h"
#include "platform/desktop_testing.h"
#include "sim_app.h"

namespace kx_test {

class DesktopSandbox {
 public:
  DesktopSandbox() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kx-desktop-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    machine_ = tmpl;
    platform::desktop_testing::set_desktop_dir(machine_ / "desktop");
    if (!platform::desktop_testing::reset_desktop().ok()) throw std::runtime_error("cannot reset the desktop");
  }
  ~DesktopSandbox() {
    for (pid_t pid : children_) {
      ::kill(pid, SIGKILL);
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    platform::desktop_testing::set_desktop_dir({});
    platform::desktop_testing::set_clock_for_testing({});
    std::error_code ec;
    std::filesystem::remove_all(machine_, ec);
  }
  DesktopSandbox(const DesktopSandbox&) = delete;
  DesktopSandbox& operator=(const DesktopSandbox&) = delete;

  // The stand-in machine folder; its desktop is machine() / "desktop".
  const std::filesystem::path& machine() const { return machine_; }

  // Starts `program` with `args` and an empty environment.
  pid_t spawn(const std::string& program, std::vector<std::string> args) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    char* envp[] = {nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, cargv.data(), envp) != 0) {
      throw std::runtime_error("cannot start " + program);
    }
    children_.push_back(pid);
    return pid;
  }

  // Starts sim_app on this desktop with a scene file of tests/support/scenes
  // (or any path) and waits up to 30 seconds for the window titled `title`;
  // 0 when it did not come.
  pid_t start_scene_file(const std::filesystem::path& scene, const std::string& title) {
    std::filesystem::path file = scene.is_absolute() ? scene : sim::scene_file(scene.string());
    pid_t pid = spawn(sim::program().string(), {file.string(), "--machine", machine_.string()});
    return wait_for_window(title) != 0 ? pid : 0;
  }
  // The same with the scene's JSON text.
  pid_t start_scene_text(const std::string& scene_json, const std::string& title) {
    std::filesystem::path file = machine_ / ("scene-" + std::to_string(scenes_++) + ".json");
    std::ofstream(file) << scene_json;
    return start_scene_file(file, title);
  }

  platform::WindowHandle wait_for_window(const std::string& title) {
    platform::WindowHandle found = 0;
    (void)kx_test::eventually([&] { return (found = platform::desktop_testing::find_window_by_title(title)) != 0; });
    return found;
  }

  // The exit code of a child (128 + signal when killed), waiting at most
  // about a minute.
  std::optional<int> wait_exit(pid_t pid) {
    int status = 0;
    if (!kx_test::eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) return std::nullopt;
    std::erase(children_, pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Journal lines whose "event" is `event`, in order.
  std::vector<common::json::Value> journal(const std::string& event) {
    std::vector<common::json::Value> out;
    auto all = platform::desktop_testing::read_journal();
    if (!all.ok()) return out;
    for (auto& line : *all) {
      const auto* e = line.find("event");
      if (e && e->as_string() && *e->as_string() == event) out.push_back(line);
    }
    return out;
  }

 private:
  std::filesystem::path machine_;
  std::vector<pid_t> children_;
  int scenes_ = 0;
};

}  // namespace kx_test
