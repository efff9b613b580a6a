// What the load program's phases share: a client that gives up after a
// limit, figures over tries, the goal lines, and the fake sc a verb runs.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include "pipe_client.h"
#include "platform/env.h"

namespace kx_bench {

namespace fs = std::filesystem;
using LoadClock = std::chrono::steady_clock;

inline double ms_since(LoadClock::time_point t) {
  return std::chrono::duration<double, std::milli>(LoadClock::now() - t).count();
}

// One exchange, given up after `limit`: the answer, if it came in time.
inline std::optional<std::string> timed_exchange(const fs::path& socket, const std::string& body,
                                                 std::chrono::milliseconds limit) {
  asio::io_context io;
  auto stream = platform::connect_pipe(io.get_executor(), socket.string());
  if (!stream) return std::nullopt;
  const std::string out = kx_test::frame(body);
  std::array<unsigned char, 4> head{};
  std::string reply;
  bool whole = false;
  asio::steady_timer timer(io, limit);
  timer.async_wait([&](std::error_code ec) {
    if (!ec) stream->close();
  });
  asio::async_write(*stream, asio::buffer(out), [&](std::error_code ec, std::size_t) {
    if (ec) return;
    asio::async_read(*stream, asio::buffer(head), [&](std::error_code ec2, std::size_t) {
      if (ec2) return;
      reply.resize(common::frame_length(head.data()));
      asio::async_read(*stream, asio::buffer(reply), [&](std::error_code ec3, std::size_t) {
        whole = !ec3;
        timer.cancel();
      });
    });
  });
  io.run();
  if (!whole) return std::nullopt;
  return reply;
}

inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The machine's load averages over 1, 5 and 15 minutes: the machine may be
// shared, and each figure is read beside them.
inline std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string line;
  std::getline(in, line);
  return line.substr(0, line.find(' ', line.find(' ', line.find(' ') + 1) + 1));
}

inline void print_goal(const char* what, bool met) { std::printf("  goal: %-72s %s\n", what, met ? "met" : "NOT met"); }

// The fake sc of the test programs first on the helper's PATH, with one
// running service, Spooler; KX_FAKE_DIR names its state folder.
class FakeScDir {
 public:
  explicit FakeScDir(const fs::path& support) {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("kx-elev-load-fakes-" + std::to_string(rd()));
    fs::create_directories(dir_ / "bin");
    fs::create_symlink(support / "fake_sc", dir_ / "bin" / "sc");
    write("sc.services", "Spooler\tRUNNING\tauto\n");
    platform::set_env("KX_FAKE_DIR", dir_.string());
  }
  ~FakeScDir() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  FakeScDir(const FakeScDir&) = delete;
  FakeScDir& operator=(const FakeScDir&) = delete;

  void write(const std::string& file, const std::string& text) const { std::ofstream(dir_ / file) << text; }
  // The PATH the helper gets.
  std::string path_env() const { return (dir_ / "bin").string() + ":" + platform::get_env("PATH").value_or(""); }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

}  // namespace kx_bench
