#include "elev_load_log.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "load_helper.h"
#include "pipe_client.h"
#include "platform/process.h"
#include "load_client.h"

namespace kx_bench {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string kRefused = R"({"ok":false,"message":"refused: 'lsass' is a system-critical service","change":null})";

// A copy of the helper in a folder of its own, started by a shell as a user
// would start it from one (`shell_tail` follows its arguments: a
// redirection), its standard output and error pipes held and never read.
class ShellStartedHelper {
 public:
  ShellStartedHelper(const fs::path& program, const kx_test::CloudKey& key, const std::string& shell_head,
                     const std::string& shell_tail) {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("kx-elev-load-log-" + std::to_string(rd()));
    fs::create_directories(dir_);
    fs::copy_file(program, dir_ / "kx-elev-helper");
    auto child = platform::spawn_with_pipes(
        {"sh",
         {"-c", shell_head + "exec \"$0\" console \"$1\" " + shell_tail, (dir_ / "kx-elev-helper").string(),
          key.public_hex()},
         std::nullopt});
    if (child) child_ = std::move(child).value();
  }
  ~ShellStartedHelper() {
    if (child_ && !exit_code_) {
      child_->process.kill_tree(137);
      (void)child_->process.wait();
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  bool started() const { return child_.has_value(); }
  fs::path dir() const { return dir_; }
  fs::path socket() const { return kx_test::pipe_socket(dir_ / "machine"); }
  std::uint32_t pid() const { return child_->process.pid(); }

  // Waits until it answers a plain request (it writes its first line to a
  // stream that may never be read, so that line cannot tell).
  bool wait_serving() {
    for (int i = 0; i < 1500; ++i) {
      if (timed_exchange(socket(), "{}", milliseconds(2000))) return true;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  }

  // SIGTERM; how long the end took (ms) and the exit code, if it came within 10 s.
  std::pair<double, std::optional<int>> stop() {
    ::kill(static_cast<pid_t>(pid()), SIGTERM);
    const auto at = Clock::now();
    while (!exit_code_ && ms_since(at) < 10000) {
      auto r = child_->process.try_wait();
      if (r && r->has_value()) exit_code_ = **r;
      else std::this_thread::sleep_for(milliseconds(1));
    }
    return {ms_since(at), exit_code_};
  }

 private:
  fs::path dir_;
  std::optional<platform::SpawnedChild> child_;
  std::optional<int> exit_code_;
};

// Connections opened and closed with nothing sent, on `threads` threads,
// until `n` have been opened or `until` has passed; how many were opened.
std::size_t open_and_close(const fs::path& socket, int threads, std::size_t n, Clock::time_point until) {
  std::atomic<std::size_t> begun{0};
  std::atomic<std::size_t> opened{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      while (Clock::now() < until && begun.fetch_add(1) < n) {
        try {
          kx_test::PipeClient c(socket);
          ++opened;
        } catch (const std::system_error&) {
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  return opened;
}

void unread_pipe_phase(const HostileSettings& s, bool kept_full) {
  const auto key = kx_test::CloudKey::fresh();
  // The filler runs outside the helper's process and writes until the pipe
  // is full, whatever its size: then every line the helper writes waits.
  ShellStartedHelper helper(s.helper, key, kept_full ? "(yes filler >&2 &) && " : "", "");
  if (!helper.started() || !helper.wait_serving()) {
    std::fprintf(stderr, "the helper did not start serving\n");
    return;
  }
  std::printf("log: standard error a pipe nobody reads%s; load average %s\n",
              kept_full ? ", kept full by another writer" : "", load_average().c_str());
  const auto hammer = Clock::now();
  const std::size_t opened = open_and_close(helper.socket(), 2, 3000, Clock::now() + std::chrono::seconds(30));
  std::printf("  %zu connections opened and closed with nothing sent in %.0f ms\n", opened, ms_since(hammer));
  const auto start = Clock::now();
  std::size_t tries = 0;
  std::size_t in_time = 0;
  double worst = 0;
  while (tries < 20) {
    std::this_thread::sleep_until(start + milliseconds(250) * tries);
    const auto t = Clock::now();
    const auto answer = timed_exchange(
        helper.socket(),
        kx_test::request_body(key.sign("op-load-log-" + std::to_string(tries),
                                       elevation::ServiceControl{"lsass", elevation::ServiceControlAction::Stop})),
        milliseconds(2000));
    ++tries;
    if (answer == kRefused) {
      ++in_time;
      worst = std::max(worst, ms_since(t));
    }
  }
  const auto [ended_ms, code] = helper.stop();
  std::printf("  signed client answered within 2 s: %zu of %zu (slowest %.1f ms); SIGTERM: exit code %s after %.0f ms\n",
              in_time, tries, worst, code ? std::to_string(*code).c_str() : "none within 10 s", ended_ms);
  print_goal(">= 90 % of the tries answered within 2 s, and SIGTERM ends it with 0",
             in_time * 10 >= tries * 9 && code == 0);
}

// How many failures the log counts in `text`: a line each, and a repeat
// line's count besides.
std::size_t failures_counted(const std::string& text, std::size_t* lines) {
  static const std::regex more(R"( \(and (\d+) more (like it|of various kinds) in the last second\)$)");
  std::size_t n = 0;
  *lines = 0;
  std::istringstream in(text);
  std::smatch m;
  for (std::string l; std::getline(in, l);) {
    ++*lines;
    if (l.rfind("elev request failed: ", 0) != 0) continue;
    n += 1;
    if (std::regex_search(l, m, more)) n += std::stoul(m[1].str());
  }
  return n;
}

void file_phase(const HostileSettings& s) {
  const auto key = kx_test::CloudKey::fresh();
  std::random_device rd;
  const fs::path log = fs::temp_directory_path() / ("kx-elev-load-log-" + std::to_string(rd()) + ".txt");
  std::optional<std::size_t> opened;
  {
    ShellStartedHelper helper(s.helper, key, "", "2>\"" + log.string() + "\"");
    if (!helper.started() || !helper.wait_serving()) {
      std::fprintf(stderr, "the helper did not start serving\n");
      fs::remove(log);
      return;
    }
    std::printf("log: standard error a file, four threads opening and closing connections for 15 s; load average %s\n",
                load_average().c_str());
    opened = open_and_close(helper.socket(), 4, SIZE_MAX, Clock::now() + std::chrono::seconds(15));
    const auto [ended_ms, code] = helper.stop();
    std::printf("  %zu connections; SIGTERM: exit code %s after %.0f ms\n", *opened,
                code ? std::to_string(*code).c_str() : "none within 10 s", ended_ms);
  }
  std::ifstream in(log, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(log);
  std::size_t lines = 0;
  const std::size_t counted = failures_counted(text, &lines);
  std::printf("  log: %zu bytes in %zu lines; failures it counts: %zu (connections opened: %zu)\n", text.size(), lines,
              counted, *opened);
  print_goal("at most 256 KB of log, every failure counted", text.size() <= 256 * 1000 && counted >= *opened);
}

}  // namespace

void run_log_phases(const HostileSettings& s) {
  unread_pipe_phase(s, false);
  unread_pipe_phase(s, true);
  file_phase(s);
}

}  // namespace kx_bench
