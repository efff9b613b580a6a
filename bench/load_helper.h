// The load program's copy of the real kx-elev-helper, started in the console
// role as a user would start it, in a folder of its own (so that its stand-in
// machine is its own), with what it writes on standard error collected; or,
// to measure the helper against, the minimal C refuser on a socket in such a
// folder.
#pragma once

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "elev_signing.h"
#include "pipe_client.h"
#include "platform/process.h"

namespace kx_bench {

namespace fs = std::filesystem;

// Linux reports process times in ticks of 1/100 s to every program.
inline constexpr double kTicksPerSecond = 100.0;

inline double cpu_seconds(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.rfind(')') == std::string::npos) return 0;
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::vector<std::string> f((std::istream_iterator<std::string>(fields)), std::istream_iterator<std::string>());
  if (f.size() < 13) return 0;
  return (std::stod(f[11]) + std::stod(f[12])) / kTicksPerSecond;  // utime, stime
}

inline double resident_mib(std::uint32_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

class LoadHelper {
 public:
  // Started with `program` (copied first) and the key; `path_env`: the PATH
  // it gets (its system programs), else the load program's own;
  // `open_files`: its limit of open files, soft and hard (set by prlimit,
  // which then becomes the helper).
  static std::unique_ptr<LoadHelper> start(const fs::path& program, const kx_test::CloudKey& key,
                                           std::optional<std::string> path_env = std::nullopt,
                                           std::optional<int> open_files = std::nullopt) {
    const fs::path dir = fresh_dir();
    fs::copy_file(program, dir / "kx-elev-helper");
    std::string run = (dir / "kx-elev-helper").string();
    std::vector<std::string> args{"console", key.public_hex()};
    if (open_files) {
      const std::string n = std::to_string(*open_files);
      args.insert(args.begin(), {"--nofile=" + n + ":" + n, "--", run});
      run = "/usr/bin/prlimit";
    }
    return spawn(program, dir, kx_test::pipe_socket(dir / "machine"), {run, args, path_env});
  }

  // The minimal refuser (bench/minimal_refuser), holding `key`.
  static std::unique_ptr<LoadHelper> start_minimal(const fs::path& program, const kx_test::CloudKey& key) {
    const fs::path dir = fresh_dir();
    const fs::path socket = dir / "refuser";
    return spawn(program, dir, socket, {program.string(), {socket.string(), key.public_hex()}, std::nullopt});
  }

  ~LoadHelper() {
    if (!exit_code_) {
      child_.process.kill_tree(137);
      (void)child_.process.wait();
    }
    drain_.join();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::uint32_t pid() const { return child_.process.pid(); }
  const fs::path& socket() const { return socket_; }

  // Waits until `text` has been written on standard error, for at most
  // `limit`.
  bool wait_for_err(const std::string& text, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return err_.find(text) != std::string::npos; });
  }
  bool wait_listening() { return wait_for_err("listening on"); }
  std::string err() {
    std::lock_guard lock(mu_);
    return err_;
  }

  void signal(int sig) { ::kill(static_cast<pid_t>(pid()), sig); }
  // Its exit code, once it has ended.
  std::optional<int> exit_code() {
    if (!exit_code_) {
      auto r = child_.process.try_wait();
      if (r && r->has_value()) exit_code_ = **r;
    }
    return exit_code_;
  }

 private:
  static fs::path fresh_dir() {
    std::random_device rd;
    const fs::path dir = fs::temp_directory_path() / ("kx-elev-load-" + std::to_string(rd()));
    fs::create_directories(dir);
    return dir;
  }

  static std::unique_ptr<LoadHelper> spawn(const fs::path& program, const fs::path& dir, fs::path socket,
                                           const platform::ChildStart& spec) {
    auto child = platform::spawn_with_pipes(spec);
    if (!child) {
      std::fprintf(stderr, "cannot start %s: %s\n", program.c_str(), child.error().text.c_str());
      fs::remove_all(dir);
      return nullptr;
    }
    return std::unique_ptr<LoadHelper>(new LoadHelper(dir, std::move(socket), std::move(child).value()));
  }

  LoadHelper(fs::path dir, fs::path socket, platform::SpawnedChild child)
      : dir_(std::move(dir)), socket_(std::move(socket)), child_(std::move(child)) {
    drain_ = std::thread([this] {
      std::uint8_t buf[4096];
      for (;;) {
        auto n = child_.stderr_pipe.read(buf);
        if (!n || *n == 0) return;
        std::lock_guard lock(mu_);
        err_.append(reinterpret_cast<const char*>(buf), *n);
        cv_.notify_all();
      }
    });
  }

  fs::path dir_;
  fs::path socket_;
  platform::SpawnedChild child_;
  std::optional<int> exit_code_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string err_;
  std::thread drain_;
};

}  // namespace kx_bench
