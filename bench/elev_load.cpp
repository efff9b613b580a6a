// Bounded local load on a copy of the real kx-elev-helper: 1, 8 and 64
// clients send refused requests (small, then 64 KiB) for a few seconds each,
// one exchange per connection as the pipe requires. Prints requests per
// second, p50 and p99 latency and the helper's CPU per request, beside the
// raw libsodium verification of the same signed texts measured in this run,
// and the ratios the helper aims for.
//
//   kx_elev_load [--seconds S] [--helper PATH]   (S from 1 to 10, default 2)
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_requests.h"
#include "pipe_client.h"
#include "platform/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxRequestsPerPhase = 2'000'000;
// Linux reports process times in ticks of 1/100 s to every program.
constexpr double kTicksPerSecond = 100.0;

double helper_cpu_seconds(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::vector<std::string> f((std::istream_iterator<std::string>(fields)), std::istream_iterator<std::string>());
  if (f.size() < 13) return 0;
  return (std::stod(f[11]) + std::stod(f[12])) / kTicksPerSecond;  // utime, stime
}

// A reply that refuses: ok false, no change record.
bool is_refusal(const std::optional<std::string>& reply) {
  return reply && reply->starts_with("{\"ok\":false,") && reply->ends_with(",\"change\":null}");
}

struct PhaseResult {
  std::size_t requests = 0;
  std::size_t failures = 0;
  double per_second = 0;
  double p50_us = 0;
  double p99_us = 0;
  double helper_cpu_us = 0;  // per request
};

PhaseResult run_phase(const fs::path& socket, std::uint32_t helper_pid, int clients, const std::string& body,
                      double seconds) {
  std::vector<std::vector<double>> latencies(clients);
  std::atomic<std::size_t> issued{0};
  std::atomic<std::size_t> failures{0};
  const double cpu_before = helper_cpu_seconds(helper_pid);
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      while (Clock::now() < end && issued.fetch_add(1) < kMaxRequestsPerPhase) {
        auto t0 = Clock::now();
        std::optional<std::string> reply;
        try {
          reply = kx_test::exchange(socket, body);
        } catch (const std::exception&) {
        }
        if (!is_refusal(reply)) ++failures;
        latencies[c].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    });
  }
  for (auto& t : threads) t.join();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = helper_cpu_seconds(helper_pid) - cpu_before;

  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  PhaseResult r;
  r.requests = all.size();
  r.failures = failures;
  if (all.empty()) return r;
  r.per_second = static_cast<double>(all.size()) / wall;
  r.p50_us = all[all.size() / 2];
  r.p99_us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  r.helper_cpu_us = cpu * 1e6 / static_cast<double>(all.size());
  return r;
}

// CPU microseconds per raw verification of the request's signed text, on
// this thread (the only one of this program running then), for about half a
// second: CPU time, like the helper's figure, so other work on the machine
// does not count.
double raw_verify_us(const kx_bench::RefusedRequest& r, const kx_test::CloudKey& signer) {
  auto sig = common::base64_decode(r.request.signature);
  const auto* text = reinterpret_cast<const unsigned char*>(r.signing_text.data());
  std::size_t n = 0;
  int sink = 0;
  const std::clock_t cpu_start = std::clock();
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::milliseconds(500)) {
    for (int i = 0; i < 16; ++i, ++n) sink += crypto_sign_verify_detached(sig->data(), text, r.signing_text.size(), signer.pk.data());
  }
  const double us = static_cast<double>(std::clock() - cpu_start) * 1e6 / CLOCKS_PER_SEC;
  if (sink != 0) std::fprintf(stderr, "raw verification failed\n");
  return us / static_cast<double>(n);
}

void print_phase(const char* what, int clients, const PhaseResult& r) {
  std::printf("%-14s %3d clients  %9.0f req/s  p50 %8.1f us  p99 %8.1f us  helper CPU %7.1f us/req  (%zu requests%s)\n",
              what, clients, r.per_second, r.p50_us, r.p99_us, r.helper_cpu_us, r.requests,
              r.failures ? ", some not answered as refusals" : "");
}

void print_ratio(const char* what, double value, const char* goal, bool met) {
  std::printf("  %-62s %6.2f   goal %-6s %s\n", what, value, goal, met ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 2;
  fs::path helper = fs::path(KX_BIN_DIR) / "kx-elev-helper";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    if (arg == "--seconds") seconds = std::clamp(std::stod(argv[i + 1]), 1.0, 10.0);
    else if (arg == "--helper") helper = argv[i + 1];
  }
  if (sodium_init() < 0) return 1;

  // A copy in a folder of its own has a stand-in machine of its own.
  std::random_device rd;
  const fs::path dir = fs::temp_directory_path() / ("kx-elev-load-" + std::to_string(rd()));
  fs::create_directories(dir);
  const fs::path exe = dir / "kx-elev-helper";
  fs::copy_file(helper, exe);
  const kx_test::CloudKey helper_key = kx_test::CloudKey::fresh();
  const kx_test::CloudKey signer = kx_test::CloudKey::fresh();
  auto child = platform::spawn_with_pipes({exe.string(), {"console", helper_key.public_hex()}, std::nullopt});
  if (!child) {
    std::fprintf(stderr, "cannot start %s: %s\n", exe.c_str(), child.error().text.c_str());
    return 1;
  }
  const std::uint32_t pid = child->process.pid();
  std::promise<bool> listening;
  std::thread drain([&, err = std::move(child->stderr_pipe)]() mutable {
    std::string seen;
    bool told = false;
    std::uint8_t buf[4096];
    for (;;) {
      auto n = err.read(buf);
      if (!n || *n == 0) break;
      if (!told) {
        seen.append(reinterpret_cast<const char*>(buf), *n);
        if (seen.find("listening on") != std::string::npos) {
          told = true;
          listening.set_value(true);
        }
      }
    }
    if (!told) listening.set_value(false);
  });

  int status = 1;
  auto ready = listening.get_future();
  if (ready.wait_for(std::chrono::seconds(30)) == std::future_status::ready && ready.get()) {
    const fs::path socket = kx_test::pipe_socket(dir / "machine");
    const auto small = kx_bench::refused_request(signer, kx_bench::kSmallBody);
    const auto large = kx_bench::refused_request(signer, kx_bench::kLargeBody);
    run_phase(socket, pid, 4, small.body, 0.5);  // warm-up

    // Other work on the machine bounds how far 8 and 64 clients can scale.
    std::ifstream loadavg("/proc/loadavg");
    std::string load;
    std::getline(loadavg, load);
    std::printf("helper: %u serving threads on %u logical processors; %.0f s per phase; load average %s\n",
                std::thread::hardware_concurrency(), std::thread::hardware_concurrency(), seconds,
                load.substr(0, load.find(' ')).c_str());
    PhaseResult small_at[3];
    const int counts[3] = {1, 8, 64};
    for (int i = 0; i < 3; ++i) {
      small_at[i] = run_phase(socket, pid, counts[i], small.body, seconds);
      print_phase("refused", counts[i], small_at[i]);
    }
    PhaseResult large_at[3];
    for (int i = 0; i < 3; ++i) {
      large_at[i] = run_phase(socket, pid, counts[i], large.body, seconds);
      print_phase("refused 64KiB", counts[i], large_at[i]);
    }
    const double raw_small = raw_verify_us(small, signer);
    const double raw_large = raw_verify_us(large, signer);
    std::printf("raw libsodium verification: %.1f us (%zu B text), %.1f us (%zu B text); one core: %.0f/s\n",
                raw_small, small.signing_text.size(), raw_large, large.signing_text.size(), 1e6 / raw_small);

    std::printf("ratios:\n");
    for (int i = 0; i < 3; ++i) {
      const std::string what = "helper CPU per refused request / raw verification (" + std::to_string(counts[i]) + " cl.)";
      const double cpu_ratio = small_at[i].helper_cpu_us / raw_small;
      print_ratio(what.c_str(), cpu_ratio, "<= 1.5", cpu_ratio <= 1.5);
    }
    const double scale = small_at[1].per_second / small_at[0].per_second;
    print_ratio("refused throughput, 8 clients / 1 client", scale, ">= 4", scale >= 4);
    for (int i = 0; i < 3; ++i) {
      const std::string what = "helper CPU per 64 KiB request / its raw verification (" + std::to_string(counts[i]) + " cl.)";
      const double large_ratio = large_at[i].helper_cpu_us / raw_large;
      print_ratio(what.c_str(), large_ratio, "<= 2", large_ratio <= 2);
    }
    std::printf("  %-62s %6.2f\n", "refused throughput at 8 clients / one core's raw rate", small_at[1].per_second * raw_small / 1e6);
    std::printf("  %-62s %6.2f\n", "refused throughput at 64 clients / one core's raw rate", small_at[2].per_second * raw_small / 1e6);
    status = 0;
  } else {
    std::fprintf(stderr, "the helper did not start listening\n");
  }

  child->process.kill_tree(137);
  (void)child->process.wait();
  drain.join();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
