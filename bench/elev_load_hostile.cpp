#include "elev_load_hostile.h"

#include <signal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include "bench_requests.h"
#include "common/pipe_frame.h"
#include "load_client.h"
#include "load_helper.h"
#include "log_counts.h"
#include "pipe_crowd.h"
#include "platform/env.h"

namespace kx_bench {

namespace {

using Clock = LoadClock;
using std::chrono::milliseconds;

// Clients that each send one frame at once and read their answer, all on one
// thread; how many were answered.
std::size_t crowd_of_requests(const fs::path& socket, std::size_t n, const std::string& body) {
  asio::io_context io;
  struct Client {
    explicit Client(platform::PipeStream s) : stream(std::move(s)) {}
    platform::PipeStream stream;
    std::array<unsigned char, 4> head{};
    std::string reply;
  };
  std::deque<Client> clients;
  const std::string out = kx_test::frame(body);
  std::size_t answered = 0;
  for (std::size_t i = 0; i < n; ++i) {
    auto s = platform::connect_pipe(io.get_executor(), socket.string());
    if (!s) continue;
    Client& c = clients.emplace_back(std::move(s).value());
    asio::async_write(c.stream, asio::buffer(out), [&c, &answered](std::error_code ec, std::size_t) {
      if (ec) return;
      asio::async_read(c.stream, asio::buffer(c.head), [&c, &answered](std::error_code ec2, std::size_t) {
        if (ec2) return;
        c.reply.resize(common::frame_length(c.head.data()));
        asio::async_read(c.stream, asio::buffer(c.reply), [&answered](std::error_code ec3, std::size_t) {
          if (!ec3) ++answered;
        });
      });
    });
  }
  io.run();
  return answered;
}

// One connection kept open, opened again every 7 s (before the helper's
// 10 s read deadline closes it).
class KeptConnection {
 public:
  explicit KeptConnection(fs::path socket) : socket_(std::move(socket)), thread_([this] { run(); }) {}
  ~KeptConnection() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run() {
    while (!stop_) {
      std::optional<kx_test::PipeClient> c;
      try {
        c.emplace(socket_);
      } catch (const std::system_error&) {
      }
      for (int i = 0; i < 70 && !stop_; ++i) std::this_thread::sleep_for(milliseconds(100));
    }
  }
  fs::path socket_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void run_crowd_phase(const HostileSettings& s, const char* kind, bool trickle,
                     std::optional<int> open_files = std::nullopt, std::size_t members = 1100) {
  const auto key = kx_test::CloudKey::fresh();
  auto helper = LoadHelper::start(s.helper, key, std::nullopt, open_files);
  if (!helper || !helper->wait_listening()) {
    std::fprintf(stderr, "the helper did not start listening\n");
    return;
  }
  kx_test::ReturningCrowd crowd(helper->socket(), members, trickle);
  if (!crowd.wait_all_opened()) std::fprintf(stderr, "not every member of the crowd connected\n");
  const std::string refused = R"({"ok":false,"message":"refused: 'lsass' is a system-critical service","change":null})";
  const double cpu_before = cpu_seconds(helper->pid());
  const std::size_t closed_before = crowd.closed_by_server();
  const auto start = Clock::now();
  std::size_t tries = 0;
  std::size_t in_time = 0;
  std::vector<double> latencies;
  while (ms_since(start) < s.crowd_seconds * 1000) {
    std::this_thread::sleep_until(start + milliseconds(250) * tries);
    const std::string body = kx_test::request_body(key.sign(
        "op-load-" + std::string(trickle ? "trickle-" : "idle-") + std::to_string(tries),
        elevation::ServiceControl{"lsass", elevation::ServiceControlAction::Stop}));
    const auto t = Clock::now();
    auto answer = timed_exchange(helper->socket(), body, milliseconds(2000));
    ++tries;
    if (answer == refused) {
      ++in_time;
      latencies.push_back(ms_since(t));
    }
  }
  const double wall = ms_since(start) / 1000;
  const double share = 100.0 * static_cast<double>(in_time) / static_cast<double>(std::max<std::size_t>(tries, 1));
  std::printf("crowd of %zu %-16s signed client answered within 2 s: %zu of %zu (%.1f %%), p50 %.1f ms, max %.1f ms\n",
              members, kind, in_time, tries, share, percentile(latencies, 0.5), percentile(latencies, 1.0));
  const std::size_t closed = crowd.closed_by_server();
  std::printf("  crowd closed by the helper %.0f/s (%zu in all); helper CPU %.2f cores; resident %.1f MiB\n",
              static_cast<double>(closed - closed_before) / wall, closed, (cpu_seconds(helper->pid()) - cpu_before) / wall,
              resident_mib(helper->pid()));
  static const std::regex longest(R"(longest (\d+) ms)");
  std::printf("  %s; %zu turned away\n", kx_test::crowd_in_log(helper->err(), "elev closed the connection gone longest",
                                              "elev newcomers waited in the helper for a place", longest,
                                              "newcomers that waited")
                             .c_str(),
              kx_test::log_count(helper->err(), "elev turned away a newcomer of account ").count);
  print_goal(">= 90 % of the tries answered, each within 2 s", share >= 90);
}

}  // namespace

void run_crowd_phases(const HostileSettings& s) {
  run_crowd_phase(s, "idle:", false);
  run_crowd_phase(s, "byte at a time:", true);
  run_crowd_phase(s, "idle:", false, std::nullopt, 6000);
}

void run_file_limit_phase(const HostileSettings& s) {
  std::printf("the helper under an open-file limit of 1,024:\n");
  run_crowd_phase(s, "idle:", false, 1024);
}

// A fresh copy of the helper after a few requests, and its resident memory.
struct WarmHelper {
  std::unique_ptr<LoadHelper> helper;
  double idle_mib = 0;
};
WarmHelper warm_helper(const HostileSettings& s, const RefusedRequest& small, const RefusedRequest& large) {
  WarmHelper w{LoadHelper::start(s.helper, kx_test::CloudKey::fresh())};
  if (!w.helper || !w.helper->wait_listening()) {
    std::fprintf(stderr, "the helper did not start listening\n");
    w.helper.reset();
    return w;
  }
  for (int i = 0; i < 50; ++i) (void)kx_test::exchange_to_end(w.helper->socket(), i % 2 ? small.body : large.body);
  std::this_thread::sleep_for(milliseconds(1000));
  w.idle_mib = resident_mib(w.helper->pid());
  return w;
}

void run_memory_phase(const HostileSettings& s) {
  const auto signer = kx_test::CloudKey::fresh();
  const auto small = refused_request(signer, kSmallBody);
  const auto large = refused_request(signer, kLargeBody);
  {
    auto w = warm_helper(s, small, large);
    if (!w.helper) return;
    const auto pid = w.helper->pid();
    std::printf("memory: idle %.1f MiB (after 50 requests); one connection kept open throughout\n", w.idle_mib);
    KeptConnection kept(w.helper->socket());
    double worst = 0;
    for (int crowd = 1; crowd <= 6; ++crowd) {
      const std::size_t answered = crowd_of_requests(w.helper->socket(), 1000, large.body);
      const double right_after = resident_mib(pid);
      std::this_thread::sleep_for(milliseconds(3000));
      const double later = resident_mib(pid);
      worst = std::max(worst, later - w.idle_mib);
      std::printf("  crowd %d of 1,000 x 64 KiB: %zu answered; %.1f MiB right after, %.1f MiB 3 s later (idle %+.1f)\n",
                  crowd, answered, right_after, later, later - w.idle_mib);
    }
    print_goal("within 16 MB of idle 3 s after each crowd", worst * 1.048576 <= 16);
  }

  auto w = warm_helper(s, small, large);
  if (!w.helper) return;
  const auto pid = w.helper->pid();
  std::printf("memory: a fresh helper, idle %.1f MiB; one connection kept open throughout\n", w.idle_mib);
  KeptConnection kept(w.helper->socket());
  {
    std::deque<kx_test::PipeClient> prefixes;
    for (int i = 0; i < 1000; ++i) {
      prefixes.emplace_back(w.helper->socket());
      prefixes.back().send(kx_test::frame_header(65536));
    }
    (void)kx_test::exchange_to_end(w.helper->socket(), small.body);
    std::printf("  1,000 length-only prefixes held: %.1f MiB\n", resident_mib(pid));
  }
  std::this_thread::sleep_for(milliseconds(1500));
  const double after = resident_mib(pid);
  std::printf("  1.5 s after they closed: %.1f MiB (idle %+.1f)\n", after, after - w.idle_mib);
  print_goal("within 4 MB of idle 1.5 s after the prefixes close", (after - w.idle_mib) * 1.048576 <= 4);
}

void run_stop_phase(const HostileSettings& s) {
  FakeScDir fakes(s.support);
  fakes.write("sc.hold", "");
  const auto key = kx_test::CloudKey::fresh();
  auto helper = LoadHelper::start(s.helper, key, fakes.path_env());
  if (!helper || !helper->wait_listening()) {
    std::fprintf(stderr, "the helper did not start listening\n");
    return;
  }
  struct Asked {
    std::optional<std::string> answer;
    Clock::time_point at;
  };
  std::array<Asked, 2> asked;
  std::vector<std::thread> clients;
  for (std::size_t i = 0; i < asked.size(); ++i) {
    clients.emplace_back([&, i] {
      asked[i].answer = kx_test::exchange(helper->socket(), kx_test::request_body(key.sign(
          "op-load-stop-" + std::to_string(i), elevation::ServiceControl{"Spooler", elevation::ServiceControlAction::Disable})));
      asked[i].at = Clock::now();
    });
  }
  auto entered = [&] {
    std::ifstream in(fakes.dir() / "sc.entered");
    return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
  };
  const auto wait_start = Clock::now();
  while (entered() < 2 && ms_since(wait_start) < 30000) std::this_thread::sleep_for(milliseconds(5));
  const auto began = Clock::now();
  std::this_thread::sleep_until(began + milliseconds(1000));
  helper->signal(SIGTERM);
  const auto stop = Clock::now();
  std::this_thread::sleep_until(began + milliseconds(3000));
  fs::remove(fakes.dir() / "sc.hold");
  for (auto& t : clients) t.join();
  std::optional<int> code;
  while (!(code = helper->exit_code()) && ms_since(stop) < 60000) std::this_thread::sleep_for(milliseconds(1));
  const double ended_ms = ms_since(stop);

  const std::string disabled = R"({"ok":true,"message":"service 'Spooler': disable ok","change":null})";
  bool both = true;
  for (const auto& a : asked) {
    const double ms = std::chrono::duration<double, std::milli>(a.at - stop).count();
    std::printf("stop: answer %s, %.0f ms after the stop\n", a.answer == disabled ? "as expected" : "MISSING or other", ms);
    both = both && a.answer == disabled;
  }
  std::printf("  the helper ended %.0f ms after the stop with exit code %s; it logged: %s", ended_ms,
              code ? std::to_string(*code).c_str() : "none (still running)",
              helper->err().substr(helper->err().find('\n') + 1).c_str());
  print_goal("both answers arrive, then the helper ends with exit code 0", both && code == 0);
}

}  // namespace kx_bench
