// The load program's phases about answers too large for the pipe's buffer:
// read slowly or late beside a crowd that holds every place, and left unread
// by a crowd that comes back as it is closed.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "account_crowd.h"
#include "elev_load_hostile.h"
#include "load_client.h"
#include "load_helper.h"
#include "log_counts.h"
#include "open_descriptors.h"
#include "pipe_crowd.h"

namespace kx_bench {

namespace {

using std::chrono::milliseconds;

constexpr std::size_t kCrowdSize = 1100;
constexpr std::size_t kSlowChunk = 16 * 1024;
constexpr milliseconds kSlowPause{300};

// A JSON string where a request belongs, 64 KiB of escaped quotes: the
// refusal quotes it escaped again, about 131 KB.
std::string quoting_request() {
  std::string body = "\"";
  while (body.size() + 3 <= 65536) body += "\\\"";
  return body + "\"";
}

bool is_sc_failure(const std::optional<std::string>& answer) {
  return answer && answer->size() > 65536 &&
         answer->starts_with(R"({"ok":false,"message":"service 'Spooler': disable failed: )") &&
         answer->ends_with(R"(,"change":null})");
}

// Tries of one kind of slow client; how many got their whole answer.
template <typename Ask>
std::size_t whole_of(const char* what, int tries, Ask ask) {
  std::size_t whole = 0;
  for (int i = 0; i < tries; ++i) {
    const auto t = LoadClock::now();
    const bool ok = ask(i);
    whole += ok ? 1 : 0;
    std::printf("  %s, try %d: %s after %.0f ms\n", what, i + 1, ok ? "whole" : "CUT or wrong", ms_since(t));
  }
  return whole;
}

// `ask(i)` for i = 0, 1, ... every `every` for `seconds`; `between` runs
// after each. How many tries were made.
template <typename Ask, typename Between>
std::size_t paced_tries(double seconds, milliseconds every, Ask ask, Between between) {
  const auto start = LoadClock::now();
  std::size_t i = 0;
  while (ms_since(start) < seconds * 1000) {
    std::this_thread::sleep_until(start + every * i);
    ask(i++);
    between(start);
  }
  return i;
}

// A signed client beside a crowd: a request refused by the helper's rules
// every `every` for `seconds`, each given 2 s; `between` runs after each.
struct SignedTries {
  std::size_t tries = 0;
  std::size_t in_time = 0;
  std::vector<double> latencies;
  double first_ms = 0;  // the first try, answered or given up at 2 s
  double share() const {
    return 100.0 * static_cast<double>(in_time) / static_cast<double>(std::max<std::size_t>(tries, 1));
  }
};
template <typename Between>
SignedTries signed_client(const fs::path& socket, const kx_test::CloudKey& key, const std::string& tag, double seconds,
                          milliseconds every, Between between) {
  const std::string refused = R"({"ok":false,"message":"refused: 'lsass' is a system-critical service","change":null})";
  SignedTries r;
  r.tries = paced_tries(
      seconds, every,
      [&](std::size_t i) {
        const auto t = LoadClock::now();
        auto answer = timed_exchange(
            socket,
            kx_test::request_body(key.sign(tag + std::to_string(i),
                                           elevation::ServiceControl{"lsass", elevation::ServiceControlAction::Stop})),
            milliseconds(2000));
        if (i == 0) r.first_ms = ms_since(t);
        if (answer == refused) {
          ++r.in_time;
          r.latencies.push_back(ms_since(t));
        }
      },
      between);
  return r;
}

}  // namespace

void run_slow_reader_phase(const HostileSettings& s) {
  FakeScDir fakes(s.support);
  // sc fails after 100,000 bytes on standard error, half of them quotes: the
  // answer quotes the first 64 KB escaped, about 98 KB.
  std::string noise;
  while (noise.size() < 100000) noise += "x\"";
  fakes.write("sc.stderr", noise);
  const auto key = kx_test::CloudKey::fresh();
  auto helper = LoadHelper::start(s.helper, key, fakes.path_env());
  if (!helper || !helper->wait_listening()) {
    std::fprintf(stderr, "the helper did not start listening\n");
    return;
  }
  kx_test::ReturningCrowd crowd(helper->socket(), kCrowdSize, false);
  if (!crowd.wait_all_opened()) std::fprintf(stderr, "not every member of the crowd connected\n");
  std::printf("slow readers beside 1,100 idle connections that come back as soon as closed:\n");

  auto verb = [&](const std::string& op) {
    return kx_test::request_body(
        key.sign(op, elevation::ServiceControl{"Spooler", elevation::ServiceControlAction::Disable}));
  };
  std::size_t answer_bytes = 0;
  const std::size_t slow = whole_of("a verb's answer read 16 KiB every 0.3 s", 3, [&](int i) {
    kx_test::PipeClient c(helper->socket());
    c.send_frame(verb("op-slow-" + std::to_string(i)));
    auto answer = c.read_frame_slowly(kSlowChunk, kSlowPause);
    if (answer) answer_bytes = answer->size();
    return is_sc_failure(answer);
  });
  const std::size_t late = whole_of("a verb's answer read from 1 s after sending", 8, [&](int i) {
    kx_test::PipeClient c(helper->socket());
    c.send_frame(verb("op-late-" + std::to_string(i)));
    std::this_thread::sleep_for(milliseconds(1000));
    return is_sc_failure(c.read_frame());
  });
  const std::string quoting = quoting_request();
  // A refusal keeps its place for the grace only, read or not: beside a
  // crowd that comes back as closed, one read slowly gives way.
  const std::size_t refusal = whole_of("a 131 KB refusal read 16 KiB every 0.3 s", 3, [&](int) {
    kx_test::PipeClient c(helper->socket());
    c.send_frame(quoting);
    auto answer = c.read_frame_slowly(kSlowChunk, kSlowPause);
    return answer && answer->size() > 2 * quoting.size() && answer->starts_with(R"({"ok":false,)");
  });
  std::printf("  answers of %zu bytes; the crowd was closed %zu times\n", answer_bytes, crowd.closed_by_server());
  print_goal("the verb's answer read slowly arrives whole 3 of 3", slow == 3);
  print_goal("the verb's answer read from 1 s after sending arrives whole 8 of 8", late == 8);
  print_goal("a refusal read slowly keeps its place for the grace only: cut 3 of 3", refusal == 0);
}

void run_slow_refusals_phase(const HostileSettings& s) {
  constexpr std::size_t kReaders = 6000;
  const auto key = kx_test::CloudKey::fresh();
  auto helper = LoadHelper::start(s.helper, key);
  if (!helper || !helper->wait_listening()) {
    std::fprintf(stderr, "the helper did not start listening\n");
    return;
  }
  const std::string start = R"({"op_id":"op-slow-refusal","verb":{"verb":")";
  const std::string end = R"("},"signature":""})";
  const std::string request = start + std::string(65536 - start.size() - end.size(), 'A') + end;
  const auto sample = kx_test::exchange(helper->socket(), request);
  std::printf("%zu readers of slow refusals (%zu bytes each, \"%.40s...\"), 4 KiB every 450 ms, coming back as closed:\n",
              kReaders, sample ? sample->size() : 0, sample ? sample->c_str() : "NO ANSWER");
  SignedTries asked;
  {
    kx_test::ReturningCrowd crowd(helper->socket(), kReaders, kx_test::ReturningCrowd::Kind::reads_slowly, request);
    if (!crowd.wait_all_opened()) std::fprintf(stderr, "not every member of the crowd connected\n");
    const std::size_t closed_before = crowd.closed_by_server();
    const auto began = LoadClock::now();
    asked = signed_client(helper->socket(), key, "op-refusals-", s.crowd_seconds, milliseconds(500), [](auto) {});
    std::printf("  the crowd was closed %.0f times a second\n",
                static_cast<double>(crowd.closed_by_server() - closed_before) / (ms_since(began) / 1000));
  }
  std::printf("  signed client answered within 2 s: %zu of %zu (%.1f %%), p50 %.1f ms, max %.1f ms; load %s\n",
              asked.in_time, asked.tries, asked.share(), percentile(asked.latencies, 0.5),
              percentile(asked.latencies, 1.0), load_average().c_str());
  print_goal("the signed client answered within 2 s in >= 90 % of its tries", asked.share() >= 90);
}

void run_unread_answers_phase(const HostileSettings& s) {
  const auto key = kx_test::CloudKey::fresh();
  auto helper = LoadHelper::start(s.helper, key);
  if (!helper || !helper->wait_listening()) {
    std::fprintf(stderr, "the helper did not start listening\n");
    return;
  }
  const double idle = resident_mib(helper->pid());
  double most = 0;
  double at_5s = 0;
  double last = 0;
  SignedTries asked;
  {
    kx_test::ReturningCrowd crowd(helper->socket(), kCrowdSize, kx_test::ReturningCrowd::Kind::never_reads,
                                  quoting_request());
    if (!crowd.wait_all_opened()) std::fprintf(stderr, "not every member of the crowd connected\n");
    std::size_t samples = 0;
    asked = signed_client(helper->socket(), key, "op-unread-", s.crowd_seconds, milliseconds(250),
                          [&](LoadClock::time_point start) {
                            if (LoadClock::now() < start + milliseconds(1000) * (samples + 1)) return;
                            ++samples;
                            last = resident_mib(helper->pid());
                            most = std::max(most, last);
                            if (at_5s == 0 && ms_since(start) >= 5000) at_5s = last;
                          });
    std::printf("1,100 never-readers of 131 KB answers, coming back as closed, for %.0f s: closed %zu times\n",
                s.crowd_seconds, crowd.closed_by_server());
  }
  std::this_thread::sleep_for(milliseconds(3000));
  const double after = resident_mib(helper->pid());
  std::printf("  resident: idle %.1f MiB, at 5 s %.1f, at the end %.1f, most %.1f; 3 s after they left %.1f MiB\n",
              idle, at_5s, last, most, after);
  std::printf("  signed client beside them answered within 2 s: %zu of %zu (%.1f %%), p50 %.1f ms, max %.1f ms\n",
              asked.in_time, asked.tries, asked.share(), percentile(asked.latencies, 0.5),
              percentile(asked.latencies, 1.0));
  print_goal("resident memory at most 200 MiB throughout", most <= 200);
  print_goal("the signed client answered within 2 s in >= 90 % of its tries", asked.share() >= 90);
}

}  // namespace kx_bench

namespace kx_bench {

// The descriptors `pid` holds now.
std::size_t open_descriptors(std::uint32_t pid) { return kx_test::open_descriptors_of(pid).size(); }

void run_account_crowd_phases(const HostileSettings& s) {
  constexpr std::size_t kMembers = 6000;
  if (::geteuid() != 0) {
    std::printf("crowds of another account: skipped, the load program must run as root to become one\n");
    return;
  }
  // Each crowd comes to a fresh helper this account has never called: the
  // signed client's first call is the first of a quiet while.
  const struct {
    const char* what;
    kx_test::ReturningCrowd::Kind kind;
    std::optional<int> open_files;
  } crowds[] = {{"idle", kx_test::ReturningCrowd::Kind::idle, std::nullopt},
                {"trickling a byte every 100 ms", kx_test::ReturningCrowd::Kind::trickle_fast, std::nullopt},
                {"keeping 20 KiB/s, open-file limit 1,024", kx_test::ReturningCrowd::Kind::steady, 1024},
                {"keeping 20 KiB/s, open-file limit 20,000", kx_test::ReturningCrowd::Kind::steady, 20000},
                {"idle, open-file limit 1,024", kx_test::ReturningCrowd::Kind::idle, 1024}};
  for (const auto& c : crowds) {
    const auto key = kx_test::CloudKey::fresh();
    auto helper = LoadHelper::start(s.helper, key, std::nullopt, c.open_files);
    if (!helper || !helper->wait_listening()) {
      std::fprintf(stderr, "the helper did not start listening\n");
      return;
    }
    std::printf("%zu connections of another account (uid %u), %s, coming back as closed:\n", kMembers,
                static_cast<unsigned>(kx_test::kNobody), c.what);
    SignedTries asked;
    std::size_t most_descriptors = 0;
    {
      kx_test::AccountCrowd crowd(helper->socket(), kMembers, c.kind);
      if (!crowd.wait_all_opened()) std::fprintf(stderr, "not every member of the crowd connected\n");
      const std::size_t closed_before = crowd.closed_by_server();
      const auto began = LoadClock::now();
      const double cpu_before = cpu_seconds(helper->pid());
      asked = signed_client(helper->socket(), key, "op-accounts-", s.crowd_seconds, milliseconds(500),
                            [&](auto) { most_descriptors = std::max(most_descriptors, open_descriptors(helper->pid())); });
      const double wall = ms_since(began) / 1000;
      std::printf("  the crowd was closed %.0f times a second; helper CPU %.2f cores; most descriptors %zu\n",
                  static_cast<double>(crowd.closed_by_server() - closed_before) / wall,
                  (cpu_seconds(helper->pid()) - cpu_before) / wall, most_descriptors);
    }
    const std::string err = helper->err();
    std::printf("  signed client answered within 2 s: %zu of %zu (%.1f %%), first call %.1f ms, p50 %.1f ms, max %.1f ms; "
                "load %s\n",
                asked.in_time, asked.tries, asked.share(), asked.first_ms, percentile(asked.latencies, 0.5),
                percentile(asked.latencies, 1.0), load_average().c_str());
    std::printf("  log: %zu turned away (of uid %u: %zu), %zu displaced, %zu newcomers waited, %zu accept failures\n",
                kx_test::log_count(err, "elev turned away a newcomer of account ").count,
                static_cast<unsigned>(kx_test::kNobody),
                kx_test::log_count(err, "elev turned away a newcomer of account " + std::to_string(kx_test::kNobody) + ",").count,
                kx_test::log_count(err, "elev closed the connection gone longest").count,
                kx_test::log_count(err, "elev newcomers waited").count, kx_test::log_count(err, "elev accept failed").count);
    print_goal("the signed client answered within 2 s in >= 90 % of its tries", asked.share() >= 90);
  }
}

void run_registry_phase(const HostileSettings& s) {
  constexpr std::size_t kMembers = 6000;
  constexpr int kOpenFiles = 1024;
  constexpr double kSeconds = 60;
  constexpr milliseconds kEvery{50};
  if (::geteuid() != 0) {
    std::printf("registry changes beside another account's crowd: skipped, the load program must run as root\n");
    return;
  }
  const auto key = kx_test::CloudKey::fresh();
  auto helper = LoadHelper::start(s.helper, key, std::nullopt, kOpenFiles);
  if (!helper || !helper->wait_listening()) {
    std::fprintf(stderr, "the helper did not start listening\n");
    return;
  }
  std::printf("a signed registry change every %lld ms for %.0f s beside %zu idle connections of another account "
              "(uid %u) coming back as closed, open-file limit %d:\n",
              static_cast<long long>(kEvery.count()), kSeconds, kMembers, static_cast<unsigned>(kx_test::kNobody),
              kOpenFiles);
  std::size_t tries = 0;
  std::size_t applied = 0;
  std::size_t short_of_descriptors = 0;  // answered as failed for want of one
  std::size_t other_failures = 0;
  std::size_t unanswered = 0;  // closed, or not within 2 s
  std::size_t most_descriptors = 0;
  std::string first_failure;
  {
    kx_test::AccountCrowd crowd(helper->socket(), kMembers, kx_test::ReturningCrowd::Kind::idle);
    if (!crowd.wait_all_opened()) std::fprintf(stderr, "not every member of the crowd connected\n");
    tries = paced_tries(
        kSeconds, kEvery,
        [&](std::size_t i) {
          const auto answer = timed_exchange(
              helper->socket(),
              kx_test::request_body(key.sign("op-registry-" + std::to_string(i),
                                             elevation::ApplyChangeHklm{"SOFTWARE\\Kx\\Load", "Value", "set_sz",
                                                                        std::to_string(i)})),
              milliseconds(2000));
          if (!answer) {
            ++unanswered;
          } else if (answer->starts_with(R"({"ok":true,)")) {
            ++applied;
          } else {
            ++(answer->find("open files") != std::string::npos ? short_of_descriptors : other_failures);
            if (first_failure.empty()) first_failure = *answer;
          }
        },
        [&](auto) { most_descriptors = std::max(most_descriptors, open_descriptors(helper->pid())); });
    std::printf("  the crowd was closed %zu times; most descriptors %zu\n", crowd.closed_by_server(), most_descriptors);
  }
  const std::string err = helper->err();
  std::printf("  %zu changes: %zu applied, %zu failed for want of a descriptor, %zu failed otherwise, %zu unanswered "
              "within 2 s; load %s\n",
              tries, applied, short_of_descriptors, other_failures, unanswered, load_average().c_str());
  if (!first_failure.empty()) std::printf("  first failure: %.300s\n", first_failure.c_str());
  std::printf("  log: %zu accept failures, %zu turned away, %zu displaced\n",
              kx_test::log_count(err, "elev accept failed").count,
              kx_test::log_count(err, "elev turned away a newcomer of account ").count,
              kx_test::log_count(err, "elev closed the connection gone longest").count);
  print_goal("no registry change failed for want of a descriptor", short_of_descriptors == 0);
  print_goal("every registry change applied and answered within 2 s", applied == tries);
}

}  // namespace kx_bench
