// Runs copies of kx-elev-helper as a user would: each copy lives in a fresh
// folder of its own, so its stand-in machine (pipe, service table) is its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "elevation-protocol/response.h"
#include "fake_programs.h"
#include "pipe_client.h"
#include "platform/process.h"
#include "scoped_env.h"

namespace kx_test {

namespace fs = std::filesystem;

// Collects what a child writes on one pipe, on a thread of its own.
class PipeCollector {
 public:
  static constexpr std::chrono::seconds kHangGuard{60};

  explicit PipeCollector(platform::PipeReader reader)
      : reader_(std::move(reader)), thread_([this] { run(); }) {}
  ~PipeCollector() { thread_.join(); }

  std::string text() {
    std::lock_guard lock(mu_);
    return text_;
  }
  // Waits until `needle` has been written, or the pipe has closed without it.
  // The time limit guards against hangs; it is not a speed requirement.
  bool wait_for(const std::string& needle) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kHangGuard, [&] { return text_.find(needle) != std::string::npos || closed_; });
    return text_.find(needle) != std::string::npos;
  }
  // Everything the child wrote, once it has closed its end.
  std::string all() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, kHangGuard, [&] { return closed_; });
    return text_;
  }

 private:
  void run() {
    std::uint8_t buf[4096];
    for (;;) {
      auto n = reader_.read(buf);
      std::lock_guard lock(mu_);
      if (!n || *n == 0) {
        closed_ = true;
        cv_.notify_all();
        return;
      }
      text_.append(reinterpret_cast<const char*>(buf), *n);
      cv_.notify_all();
    }
  }
  platform::PipeReader reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  bool closed_ = false;
  std::thread thread_;
};

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

class RunningHelper {
 public:
  explicit RunningHelper(platform::SpawnedChild child)
      : process_(std::move(child.process)),
        out_(std::move(child.stdout_pipe)),
        err_(std::move(child.stderr_pipe)) {}
  ~RunningHelper() {
    if (!exit_code_) {
      process_.kill_tree(137);
      (void)process_.wait();
    }
  }

  bool wait_for_stderr(const std::string& needle) { return err_.wait_for(needle); }
  bool wait_listening() { return wait_for_stderr("kx-elev-helper listening on \\\\.\\pipe\\kx-agent-elev\n"); }
  std::string err() { return err_.text(); }
  std::string out() { return out_.text(); }
  std::uint32_t pid() const { return process_.pid(); }

  // A signal, as the stand-in service manager's stop control or Ctrl+C.
  void signal(const std::string& name) {
    auto kill = platform::spawn_with_pipes({"kill", {"-" + name, std::to_string(process_.pid())}, std::nullopt});
    ASSERT_TRUE(kill) << kill.error().text;
    ASSERT_EQ(kill->process.wait().value(), 0);
  }

  int wait() {
    if (!exit_code_) exit_code_ = process_.wait().value();
    return *exit_code_;
  }
  // Waits for the end; the exit code and the complete output.
  RunResult finish() {
    RunResult r;
    r.exit_code = wait();
    r.out = out_.all();
    r.err = err_.all();
    return r;
  }

 private:
  platform::ChildProcess process_;
  PipeCollector out_;
  PipeCollector err_;
  std::optional<int> exit_code_;
};

// The helper program's file name on this platform.
#ifdef _WIN32
inline const std::string kHelperFile = "kx-elev-helper.exe";
#else
inline const std::string kHelperFile = "kx-elev-helper";
#endif

class HelperCopy {
 public:
  // The folder's name holds a space: the service command line must quote it.
  HelperCopy() {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("kx elev " + std::to_string(rd()));
    fs::create_directories(dir_);
    exe_ = dir_ / kHelperFile;
    fs::copy_file(fs::path(KX_BIN_DIR) / kHelperFile, exe_);
  }
  ~HelperCopy() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  HelperCopy(const HelperCopy&) = delete;
  HelperCopy& operator=(const HelperCopy&) = delete;

  const fs::path& dir() const { return dir_; }
  const fs::path& exe() const { return exe_; }
  fs::path machine() const { return dir_ / "machine"; }
  fs::path socket() const { return pipe_socket(machine()); }
  fs::path service_entry() const { return machine() / "services" / "KXAgentElevHelper.json"; }
  fs::path service_status() const { return machine() / "services" / "KXAgentElevHelper.status.json"; }

  std::unique_ptr<RunningHelper> start(std::vector<std::string> args) {
    auto child = platform::spawn_with_pipes({exe_.string(), std::move(args), std::nullopt});
    if (!child) throw std::runtime_error(child.error().text);
    return std::make_unique<RunningHelper>(std::move(child).value());
  }

  // Starts the copy through `sh -c "{shell_prefix}; exec helper ARGS"`, for
  // limits the program must inherit (ulimit).
  std::unique_ptr<RunningHelper> start_under_shell(const std::string& shell_prefix, std::vector<std::string> args) {
    std::vector<std::string> sh_args{"-c", shell_prefix + " && exec \"$0\" \"$@\"", exe_.string()};
    sh_args.insert(sh_args.end(), args.begin(), args.end());
    auto child = platform::spawn_with_pipes({"sh", std::move(sh_args), std::nullopt});
    if (!child) throw std::runtime_error(child.error().text);
    return std::make_unique<RunningHelper>(std::move(child).value());
  }

  // Runs to the end.
  RunResult run(std::vector<std::string> args) { return start(std::move(args))->finish(); }

 private:
  fs::path dir_;
  fs::path exe_;
};

inline common::json::Value read_json_file(const fs::path& p) {
  auto text = fake::read_file(p);
  if (!text) return {};
  auto v = common::json::parse(*text);
  return v ? std::move(v).value() : common::json::Value();
}

// An answer of the pipe that refuses: ok false, no change record. (Every
// answer to a request that is not validly signed has this form.)
inline bool is_refusal(const std::optional<std::string>& reply) {
  if (!reply) return false;
  auto r = elevation::read_elev_response(*reply);
  return r && !r->ok && !r->change;
}

}  // namespace kx_test
