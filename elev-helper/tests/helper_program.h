// Runs copies of kx-elev-helper as a user would: each copy lives in a fresh
// folder of its own, so on POSIX its stand-in machine (pipe, service table) is
// its own. On Windows the pipe name and the service name are the machine's:
// copies there must not run at the same time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"
#include "elevation-protocol/response.h"
#include "eventually.h"
#include "fake_programs.h"
#include "pipe_client.h"
#include "platform/os_error.h"
#include "platform/process.h"
#include "scoped_env.h"
#include "test_platform.h"

namespace kx_test {

namespace fs = std::filesystem;

// What a child writes in lines through its C runtime's text streams: on
// Windows each line ends in "\r\n".
inline std::string child_lines(std::string_view text) {
#ifdef _WIN32
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
#else
  return std::string(text);
#endif
}

// A failed system call as the helper reports it: the system's words for the
// Win32 error `code`, and the number. On POSIX the stand-in's words, which are
// Windows' own; on Windows the system's message table (Wine's words differ).
inline std::string win32_error_text(std::uint32_t code, [[maybe_unused]] std::string_view windows_words) {
#ifdef _WIN32
  return platform::os_error_text(std::error_code(static_cast<int>(code), std::system_category()));
#else
  return std::string(windows_words) + " (os error " + std::to_string(code) + ")";
#endif
}

// The first line the helper writes once it serves its pipe.
inline const std::string kListeningLine = "kx-elev-helper listening on \\\\.\\pipe\\kx-agent-elev\n";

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
  bool wait_listening() { return wait_for_stderr(child_lines(kListeningLine)); }
  std::string err() { return err_.text(); }
  std::string out() { return out_.text(); }
  std::uint32_t pid() const { return process_.pid(); }

#ifndef _WIN32
  // A signal, as the stand-in service manager's stop control or Ctrl+C.
  void signal(const std::string& name) {
    auto kill = platform::spawn_with_pipes({"kill", {"-" + name, std::to_string(process_.pid())}, std::nullopt});
    ASSERT_TRUE(kill) << kill.error().text;
    ASSERT_EQ(kill->process.wait().value(), 0);
  }
#endif
  // Ends the program at once, as a crash would, and waits until it is gone.
  void kill() {
    process_.kill_tree(137);
    wait();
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

// A program's file name on this platform.
#ifdef _WIN32
inline const std::string kProgramSuffix = ".exe";
#else
inline const std::string kProgramSuffix;
#endif
inline const std::string kHelperFile = "kx-elev-helper" + kProgramSuffix;

// Whether a client finds the helper's pipe: on POSIX the socket file exists;
// on Windows an instance can be opened now (asked only where no server should
// be: opening an instance is a connection).
inline bool pipe_present(const fs::path& socket) {
#ifdef _WIN32
  HANDLE h = CreateFileW(socket.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
#else
  return fs::exists(socket);
#endif
}

#ifdef _WIN32
// Waits until the pipe exists, without connecting to it (a service reports
// running before its pipe is there).
inline bool wait_for_pipe(const fs::path& socket) {
  return kx_test::eventually([&] { return WaitNamedPipeW(socket.wstring().c_str(), NMPWAIT_USE_DEFAULT_WAIT) != FALSE; });
}

// A process the test did not start (the service manager's child), held
// from while it runs so that its exit code can be read after it has ended.
class WatchedProcess {
 public:
  explicit WatchedProcess(DWORD pid) : h_(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid)) {}
  ~WatchedProcess() {
    if (h_ != nullptr) CloseHandle(h_);
  }
  WatchedProcess(const WatchedProcess&) = delete;
  WatchedProcess& operator=(const WatchedProcess&) = delete;

  // Waits for the end (the limit guards against hangs); the exit code.
  std::optional<DWORD> exit_code() {
    DWORD code = 0;
    if (h_ == nullptr || WaitForSingleObject(h_, 60000) != WAIT_OBJECT_0 || !GetExitCodeProcess(h_, &code))
      return std::nullopt;
    return code;
  }

 private:
  HANDLE h_;
};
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

#ifndef _WIN32
  // Starts the copy through `sh -c "{shell_prefix}; exec helper ARGS"`, for
  // limits the program must inherit (ulimit).
  std::unique_ptr<RunningHelper> start_under_shell(const std::string& shell_prefix, std::vector<std::string> args) {
    std::vector<std::string> sh_args{"-c", shell_prefix + " && exec \"$0\" \"$@\"", exe_.string()};
    sh_args.insert(sh_args.end(), args.begin(), args.end());
    auto child = platform::spawn_with_pipes({"sh", std::move(sh_args), std::nullopt});
    if (!child) throw std::runtime_error(child.error().text);
    return std::make_unique<RunningHelper>(std::move(child).value());
  }
#endif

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
