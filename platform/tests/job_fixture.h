// What the job tests share: the member and holder programs, a folder per
// test, waiting for what real processes do, and the fixture that runs a case
// for each form of the stand-in's job.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include "common/env_block.h"
#include "common/text.h"
#include "eventually.h"
#include "platform/env.h"
#include "platform/job.h"
#include "platform/process.h"
#include "support_program.h"

namespace kx_job_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline const fs::path kMember = kx_test::support_program("job_member");
inline const fs::path kHolder = kx_test::support_program("job_holder");

class TempDir {
 public:
  TempDir() {
    path_ = fs::temp_directory_path() /
            ("kx-job-test-" + std::to_string(platform::current_process_id()) + "-" + std::to_string(counter_++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

inline bool alive(std::uint32_t pid) { return platform::open_process_query_limited(pid).ok(); }

using kx_test::eventually;

inline std::optional<std::uint32_t> read_pid(const fs::path& file) {
  std::ifstream in(file);
  std::string text;
  if (!(in >> text)) return std::nullopt;
  return common::parse_u32(text);
}

inline std::uint32_t wait_for_pid(const fs::path& file) {
  std::optional<std::uint32_t> pid;
  EXPECT_TRUE(eventually([&] { return (pid = read_pid(file)).has_value(); })) << file;
  return pid.value_or(0);
}

inline std::u16string member_env(const fs::path& dir, bool grandchild, std::uint32_t sleep_ms) {
  std::vector<common::EnvEntry> env = {{"KX_JOB_MEMBER_DIR", dir.string()},
                                       {"KX_JOB_MEMBER_SLEEP_MS", std::to_string(sleep_ms)},
                                       {"PATH", platform::get_env("PATH").value_or("/usr/bin:/bin")}};
  if (grandchild) env.push_back({"KX_JOB_MEMBER_GRANDCHILD", "1"});
  common::sort_env_entries(env);
  return common::encode_env_block(env);
}

inline bool contains(const std::vector<std::uint32_t>& ids, std::uint32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The parameter: whether the job may hold its processes in a control group.
class JobTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    platform::job_testing::set_cgroup_allowed(GetParam());
    if (GetParam()) {
      auto probe = platform::create_kill_on_close_job();
      ASSERT_TRUE(probe.ok()) << probe.error().text;
#ifndef _WIN32
      if (!platform::job_testing::uses_cgroup(probe->get())) {
        GTEST_SKIP() << "no control group can be made here (no cgroup v2 with cgroup.kill, or no right to create one)";
      }
#endif
    }
  }
  void TearDown() override { platform::job_testing::set_cgroup_allowed(true); }
};

#ifndef _WIN32
inline std::u16string with(std::u16string block, const std::string& entry) {
  // Inserted before the closing 0 unit; the member does not care for order.
  block.insert(block.size() - 1, common::utf8_to_utf16(entry) + u'\0');
  return block;
}

inline std::vector<std::uint32_t> read_pids(const fs::path& file) {
  std::vector<std::uint32_t> pids;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (auto pid = common::parse_u32(line)) pids.push_back(*pid);
  }
  return pids;
}

// The first fields of /proc/<pid>/stat after the command name.
struct ProcessState {
  char state = 0;
  pid_t ppid = 0;
  pid_t group = 0;
};

inline std::optional<ProcessState> process_state(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  ProcessState st;
  rest >> st.state >> st.ppid >> st.group;
  return st;
}

// An ended process whose exit status nobody has collected, still our child.
inline bool our_zombie(std::uint32_t pid) {
  auto st = process_state(pid);
  return st && st->state == 'Z' && st->ppid == ::getpid();
}

// Whether a job made now holds its processes in a control group.
inline bool jobs_get_control_groups() {
  auto probe = platform::create_kill_on_close_job();
  return probe.ok() && platform::job_testing::uses_cgroup(probe->get());
}

inline std::string read_line(platform::PipeReader& pipe) {
  std::string line;
  std::uint8_t byte = 0;
  for (;;) {
    auto n = pipe.read(std::span<std::uint8_t>(&byte, 1));
    if (!n.ok() || *n != 1 || byte == '\n') return line;
    line += static_cast<char>(byte);
  }
}

// Whether SIGKILL has reached the process: it has ended, or the signal waits
// for it (the system ends it as soon as it runs).
inline bool killed(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  if (!in) return true;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("State:", 0) == 0 && line.find_first_of("ZX") != std::string::npos) return true;
    if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
      const std::uint64_t pending = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
      if (pending & (std::uint64_t{1} << (SIGKILL - 1))) return true;
    }
  }
  return false;
}
#endif

}  // namespace kx_job_test
