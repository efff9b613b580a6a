// Bounded local load on a copy of the real kx-elev-helper: 1, 8 and 64
// clients send refused requests (small, then 64 KiB) for a few seconds each,
// one exchange per connection as the pipe requires. Prints requests per
// second, p50 and p99 latency and the helper's CPU per request, beside the
// raw libsodium verification of the same signed texts measured in this run,
// and the ratios the helper aims for. The hostile phases (crowds beside a
// signed client, also under an open-file limit; large answers read slowly or
// never; memory after crowds; a stop while verbs run) are in
// elev_load_hostile.h, the log phases (standard error unread, or a file under
// a crowd that fails on purpose) in elev_load_log.h.
//
// With --against-minimal the speed phases also run against the minimal C
// refuser (bench/minimal_refuser), a phase on each in turn, and the helper's
// CPU per request is divided by the refuser's.
//
//   kx_elev_load [--seconds S] [--helper PATH] [--phases LIST] [--crowd-seconds C] [--against-minimal]
//     S from 1 to 10, default 2; LIST of speed, crowd, limit, slow, refusals, accounts, registry, unread, memory,
//     stop, log or all, comma-separated, default speed; C from 5 to 120, default 20
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_requests.h"
#include "elev_load_hostile.h"
#include "elev_load_log.h"
#include "load_helper.h"
#include "pipe_client.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kx_bench::cpu_seconds;

constexpr std::size_t kMaxRequestsPerPhase = 2'000'000;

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
  const double cpu_before = cpu_seconds(helper_pid);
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
  const double cpu = cpu_seconds(helper_pid) - cpu_before;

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

void print_phase(const char* what, int clients, const PhaseResult& r, const char* whose = "helper") {
  std::printf("%-14s %3d clients  %9.0f req/s  p50 %8.1f us  p99 %8.1f us  %s CPU %7.1f us/req  (%zu requests%s)\n",
              what, clients, r.per_second, r.p50_us, r.p99_us, whose, r.helper_cpu_us, r.requests,
              r.failures ? ", some not answered as refusals" : "");
}
void print_ratio(const char* what, double value, const char* goal, bool met) {
  std::printf("  %-62s %6.2f   goal %-6s %s\n", what, value, goal, met ? "met" : "NOT met");
}

// Before it is measured, the minimal refuser shows that it does the same
// work: its refusal is the helper's byte for byte, and, holding the signer's
// key, it finds the same requests' signatures good (so it builds the signed
// text the helper builds, and refuses only after verifying).
bool minimal_answers_as_helper(const fs::path& minimal_program, const kx_bench::LoadHelper& helper,
                               const kx_test::CloudKey& helper_key, const kx_test::CloudKey& signer,
                               const std::vector<const kx_bench::RefusedRequest*>& requests) {
  auto refusing = kx_bench::LoadHelper::start_minimal(minimal_program, helper_key);
  auto verifying = kx_bench::LoadHelper::start_minimal(minimal_program, signer);
  if (!refusing || !verifying || !refusing->wait_listening() || !verifying->wait_listening()) return false;
  for (const auto* r : requests) {
    const auto expected = kx_test::exchange(helper.socket(), r->body);
    if (!is_refusal(expected) || kx_test::exchange(refusing->socket(), r->body) != expected) return false;
    const auto verified = kx_test::exchange(verifying->socket(), r->body);
    if (!verified || !verified->starts_with("{\"ok\":true,")) return false;
  }
  return true;
}

// The phases of one server: refused requests of both sizes at each count of
// clients.
struct Served {
  const char* small_label;
  const char* large_label;
  const char* whose;
  kx_bench::LoadHelper* server;
  PhaseResult small_at[3];
  PhaseResult large_at[3];
};

// The speed phases against one copy of the helper, and, given
// `minimal_program`, against the minimal refuser too, each phase run on the
// one and then on the other, so that both meet much the same machine.
int run_speed(const fs::path& program, double seconds, const std::optional<fs::path>& minimal_program) {
  const kx_test::CloudKey helper_key = kx_test::CloudKey::fresh();
  const kx_test::CloudKey signer = kx_test::CloudKey::fresh();
  auto helper = kx_bench::LoadHelper::start(program, helper_key);
  if (!helper || !helper->wait_listening()) {
    std::fprintf(stderr, "the helper did not start listening\n");
    return 1;
  }
  const auto small = kx_bench::refused_request(signer, kx_bench::kSmallBody);
  const auto large = kx_bench::refused_request(signer, kx_bench::kLargeBody);
  std::vector<Served> served{{"refused", "refused 64KiB", "helper", helper.get(), {}, {}}};
  std::unique_ptr<kx_bench::LoadHelper> minimal;
  if (minimal_program) {
    if (!minimal_answers_as_helper(*minimal_program, *helper, helper_key, signer, {&small, &large})) {
      std::fprintf(stderr, "the minimal refuser does not answer as the helper does\n");
      return 1;
    }
    minimal = kx_bench::LoadHelper::start_minimal(*minimal_program, helper_key);
    if (!minimal || !minimal->wait_listening()) {
      std::fprintf(stderr, "the minimal refuser did not start listening\n");
      return 1;
    }
    served.push_back({"minimal", "minimal 64KiB", "server", minimal.get(), {}, {}});
  }
  for (auto& s : served) run_phase(s.server->socket(), s.server->pid(), 4, small.body, 0.5);  // warm-up

  // Other work on the machine bounds how far 8 and 64 clients can scale.
  std::ifstream loadavg("/proc/loadavg");
  std::string load;
  std::getline(loadavg, load);
  std::printf("helper: %u serving threads on %u logical processors; %.0f s per phase; load average %s\n",
              std::thread::hardware_concurrency(), std::thread::hardware_concurrency(), seconds,
              load.substr(0, load.find(' ')).c_str());
  const int counts[3] = {1, 8, 64};
  for (int i = 0; i < 3; ++i) {
    for (auto& s : served) {
      s.small_at[i] = run_phase(s.server->socket(), s.server->pid(), counts[i], small.body, seconds);
      print_phase(s.small_label, counts[i], s.small_at[i], s.whose);
    }
  }
  for (int i = 0; i < 3; ++i) {
    for (auto& s : served) {
      s.large_at[i] = run_phase(s.server->socket(), s.server->pid(), counts[i], large.body, seconds);
      print_phase(s.large_label, counts[i], s.large_at[i], s.whose);
    }
  }
  const auto& small_at = served[0].small_at;
  const auto& large_at = served[0].large_at;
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
  if (minimal) {
    std::printf("helper CPU per refused request / minimal refuser's, %zu B and 64 KiB requests:\n", small.body.size());
    for (int i = 0; i < 3; ++i) {
      std::printf("  %2d clients   %6.2f (%.1f / %.1f us)   %6.2f (%.1f / %.1f us)\n", counts[i],
                  small_at[i].helper_cpu_us / served[1].small_at[i].helper_cpu_us, small_at[i].helper_cpu_us,
                  served[1].small_at[i].helper_cpu_us, large_at[i].helper_cpu_us / served[1].large_at[i].helper_cpu_us,
                  large_at[i].helper_cpu_us, served[1].large_at[i].helper_cpu_us);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 2;
  std::string phases = "speed";
  kx_bench::HostileSettings hostile{fs::path(KX_BIN_DIR) / "kx-elev-helper", fs::path(KX_SUPPORT_DIR), 20};
  std::optional<fs::path> minimal;
  for (int i = 1; i < argc; i += 2) {
    std::string arg = argv[i];
    if (arg == "--against-minimal") {
      minimal = fs::path(KX_BENCH_DIR) / "kx_minimal_refuser";
      --i;
      continue;
    }
    if (i + 1 >= argc) break;
    if (arg == "--seconds") seconds = std::clamp(std::stod(argv[i + 1]), 1.0, 10.0);
    else if (arg == "--helper") hostile.helper = argv[i + 1];
    else if (arg == "--phases") phases = argv[i + 1];
    else if (arg == "--crowd-seconds") hostile.crowd_seconds = std::clamp(std::stod(argv[i + 1]), 5.0, 120.0);
  }
  if (sodium_init() < 0) return 1;
  auto wanted = [&](const char* phase) {
    return phases == "all" || ("," + phases + ",").find("," + std::string(phase) + ",") != std::string::npos;
  };
  int status = 0;
  if (wanted("speed")) status |= run_speed(hostile.helper, seconds, minimal);
  if (wanted("crowd")) kx_bench::run_crowd_phases(hostile);
  if (wanted("limit")) kx_bench::run_file_limit_phase(hostile);
  if (wanted("slow")) kx_bench::run_slow_reader_phase(hostile);
  if (wanted("refusals")) kx_bench::run_slow_refusals_phase(hostile);
  if (wanted("accounts")) kx_bench::run_account_crowd_phases(hostile);
  if (wanted("registry")) kx_bench::run_registry_phase(hostile);
  if (wanted("unread")) kx_bench::run_unread_answers_phase(hostile);
  if (wanted("memory")) kx_bench::run_memory_phase(hostile);
  if (wanted("stop")) kx_bench::run_stop_phase(hostile);
  if (wanted("log")) kx_bench::run_log_phases(hostile);
  return status;
}
