// Hostile load on the installer broker's bridge, against the real broker on
// the stand-in machine (started as the broker tests start it), loopback only
// and bounded in time, and what a /status costs the broker beside a request
// answered 404 as the machine's process count grows. Prints figures; asserts
// nothing about them.
//   build/native/bench/kx_bridge_hostile_load [--gtest_filter=...]
// KX_LOAD_SECONDS (default 10): the length of each loaded phase and of the
// settling wait after the large bodies.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <thread>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "agent-core/bridge_server.h"
#include "account_tricklers.h"
#include "broker_fixture.h"
#include "log_counts.h"

namespace {

using namespace kx_test::broker_fixture;
using Clock = std::chrono::steady_clock;
using asio::ip::tcp;
using kx_test::http::paced_exchange;

int phase_seconds() {
  const char* text = std::getenv("KX_LOAD_SECONDS");
  const int n = text ? std::atoi(text) : 10;
  return std::clamp(n, 1, 60);
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

struct Memory {
  std::size_t rss_kib = 0;
  std::size_t hwm_kib = 0;
};

Memory memory_of(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  Memory m;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) m.rss_kib = std::stoul(line.substr(6));
    if (line.rfind("VmHWM:", 0) == 0) m.hwm_kib = std::stoul(line.substr(6));
  }
  return m;
}

double mib(std::size_t kib) { return static_cast<double>(kib) / 1024.0; }

// The broker's resident memory sampled every 20 ms while it lives.
class MemorySampler {
 public:
  explicit MemorySampler(std::uint32_t pid)
      : thread_([this, pid] {
          while (!stop_) {
            peak_ = std::max(peak_.load(), memory_of(pid).rss_kib);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~MemorySampler() {
    stop_ = true;
    thread_.join();
  }
  std::size_t peak_kib() const { return peak_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> peak_{0};
  std::thread thread_;
};

// One exchange that gives up at `until`: the whole answer, or what came.
std::string timed_exchange(std::uint16_t port, const std::string& request, Clock::time_point until) {
  asio::io_context io;
  tcp::socket socket(io);
  std::string answer;
  char buf[65536];
  std::function<void()> read_more = [&] {
    socket.async_read_some(asio::buffer(buf), [&](std::error_code ec, std::size_t n) {
      answer.append(buf, n);
      if (!ec) read_more();
    });
  };
  socket.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), [&](std::error_code ec) {
    if (ec) return;
    asio::async_write(socket, asio::buffer(request), [&](std::error_code e, std::size_t) {
      if (!e) read_more();
    });
  });
  io.run_until(until);
  return answer;
}

int status_of(const std::string& answer) {
  return answer.size() >= 12 && answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.substr(9, 3).c_str()) : 0;
}

struct Windows {
  int served = 0;
  int total = 0;
  int attempts = 0;
  std::vector<double> first_ms;
};

// The token holder asks for /status in each one-second window until it is
// answered or the window ends.
Windows honest_windows(std::uint16_t port, int seconds) {
  Windows w;
  const auto start = Clock::now();
  for (int i = 0; i < seconds; ++i) {
    const auto window_start = start + std::chrono::seconds(i);
    const auto window_end = window_start + std::chrono::seconds(1);
    std::this_thread::sleep_until(window_start);
    ++w.total;
    while (Clock::now() < window_end) {
      ++w.attempts;
      if (status_of(timed_exchange(port, "GET /status HTTP/1.1\r\n\r\n", window_end)) == 200) {
        ++w.served;
        w.first_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - window_start).count());
        break;
      }
    }
  }
  return w;
}

std::string describe(const Windows& w) {
  std::vector<double> ms = w.first_ms;
  std::sort(ms.begin(), ms.end());
  char text[256];
  std::snprintf(text, sizeof text, "/status within 1 s in %d of %d windows (%.0f%%), %d attempts, median %.1f ms, max %.1f ms",
                w.served, w.total, 100.0 * w.served / std::max(1, w.total), w.attempts,
                ms.empty() ? 0.0 : ms[ms.size() / 2], ms.empty() ? 0.0 : ms.back());
  return text;
}

void report(const std::string& line) {
  std::printf("%s  [load %s]\n", line.c_str(), load_average().c_str());
  std::fflush(stdout);
}

// A head declaring the largest body, whose body then trickles in a byte every
// 0.9 s: never stalled a second, never complete.
const std::string kTrickledHead = "POST /run-op HTTP/1.1\r\nContent-Length: 2097152\r\n\r\n";
constexpr std::chrono::milliseconds kTrickle{900};


// Connections that send a whole OPTIONS request, then a byte every 50 ms, and
// never read their answer: each keeps the bridge draining after its answer,
// and comes back as soon as a write shows it was closed.
class NeverReaders : public Tricklers {
 public:
  NeverReaders(std::uint16_t port, std::size_t count)
      : Tricklers(port, count, "OPTIONS * HTTP/1.1\r\n\r\n", '\n', std::chrono::milliseconds(50), true,
                  Tricklers::Reads::never) {}
};

double median_of(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

class BridgeHostileLoad : public BrokerProgram {
 protected:
  std::string list_windows_body() const {
    return std::string(R"({"token":")") + kToken + R"(","cu":{"op":"list_windows"}})";
  }
  std::string list_windows_request() const {
    const std::string body = list_windows_body();
    return "POST /installer-cu HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  // Of `n` attempts within 5 s each, how many listed the wizard's window.
  int list_windows_successes(int n) {
    int ok = 0;
    for (int i = 0; i < n; ++i) {
      const std::string answer =
          timed_exchange(port_, list_windows_request(), Clock::now() + std::chrono::seconds(5));
      ok += status_of(answer) == 200 && answer.find("Acme Tools Setup") != std::string::npos;
    }
    return ok;
  }
  // The broker as a user starts it. KX_LOAD_BROKER_OPEN_FILES: its open-file
  // limit, soft and hard, so that a crowd fills its places (it raises its
  // soft limit to the hard one); set by a shell that then becomes the broker.
  fs::path program() {
    const char* files = std::getenv("KX_LOAD_BROKER_OPEN_FILES");
    if (files == nullptr) return broker();
    const fs::path limited = broker().parent_path() / "broker-limited.sh";
    std::ofstream(limited) << "#!/bin/sh\nulimit -n " << std::atoi(files) << "\nexec '" << broker().string()
                           << "' \"$@\"\n";
    fs::permissions(limited, fs::perms::owner_all);
    return limited;
  }
  void start(const std::string& op = "op-load") {
    run_.emplace(program(), args_for(op, publish_wizard(), common::unix_now() + 600));
    ASSERT_TRUE(eventually([&] { return status().has_value(); })) << run_->err();
    ASSERT_TRUE(eventually([&] { return list_windows_successes(1) == 1; }));
  }
  // Whether a sanitizer build's broker reported anything on its standard error.
  static bool sanitizer_reported(const std::string& err) {
    return err.find("AddressSanitizer") != std::string::npos || err.find("runtime error") != std::string::npos ||
           err.find("LeakSanitizer") != std::string::npos;
  }
  std::size_t count_in_output(std::string_view text) {
    const std::string out = run_->out() + run_->err();
    std::size_t n = 0;
    for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  }

  // What the broker's log said from `from` (an offset in its output) on.
  std::string log_since(std::size_t from) {
    const std::string out = run_->out();
    static const std::regex held(R"(held back for up to (\d+) ms)");
    return kx_test::crowd_in_log(from < out.size() ? out.substr(from) : std::string(),
                                 "closed the connection gone longest", "newcomers waited for a place", held,
                                 "newcomers held back");
  }

  // Connections that send `prefix` and then a byte every `every` (nothing
  // more when zero), opened again as they close or are answered 408, while
  // the token holder asks.
  void idle_phase(std::size_t holders, const std::string& prefix, const std::string& what,
                  std::chrono::milliseconds every = std::chrono::milliseconds(0)) {
    allow_files(holders);
    const std::size_t log_from = run_->out().size();
    Windows w;
    std::string ends;
    int listed = 0;
    {
      Tricklers held(port_, holders, prefix, ' ', every, true);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      w = honest_windows(port_, phase_seconds());
      listed = list_windows_successes(3);
      ends = crowd_ends(held);
    }
    report(what + ": " + describe(w) + "; /installer-cu list_windows " + std::to_string(listed) + " of 3; " + ends +
           "; " + log_since(log_from));
  }

  // The token holder's /run-op with a body of 100 KiB, its token last.
  static std::string large_run_op() {
    const std::string body = std::string(R"({"op":"list_windows","pad":")") + std::string(100 * 1024, 'p') +
                             R"(","token":")" + kToken + "\"}";
    return "POST /run-op HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  // While `count` connections send `head` (then a byte every `every`), the
  // token holder's 100 KiB /run-op once a second: how long each took to be
  // answered, asked again whenever it was displaced.
  void large_request_phase(std::size_t count, const std::string& head, std::chrono::milliseconds every,
                           const std::string& what) {
    allow_files(count);
    const std::string large = large_run_op();
    std::vector<double> ms;
    int within = 0;
    int attempts = 0;
    std::string ends;
    {
      Tricklers crowd(port_, count, head, ' ', every, true);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const auto start = Clock::now();
      for (int i = 0; i < phase_seconds(); ++i) {
        std::this_thread::sleep_until(start + std::chrono::seconds(i));
        const auto asked = Clock::now();
        std::string answer;
        while (status_of(answer) != 200 && Clock::now() < asked + std::chrono::seconds(60)) {
          ++attempts;
          answer = timed_exchange(port_, large, asked + std::chrono::seconds(60));
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
        within += status_of(answer) == 200 && ms.back() <= 2000.0;
      }
      ends = crowd_ends(crowd);
    }
    std::sort(ms.begin(), ms.end());
    char text[256];
    std::snprintf(text, sizeof text, "100 KiB /run-op answered within 2 s %d of %zu times, %d attempts, median %.1f ms, max %.1f ms; ",
                  within, ms.size(), attempts, ms[ms.size() / 2], ms.back());
    report(what + ": " + text + ends);
  }

  // Both ends of every connection, and the broker's, under this process's
  // limit (its children inherit it). Where the process may raise its hard
  // limit, it does, so that a crowd larger than the machine's default is what
  // it says; elsewhere the crowd reopens within the hard limit.
  void allow_files(std::size_t connections) {
    const rlim_t wanted = 4 * connections + 256;
    struct rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted) {
      struct rlimit raised{wanted, wanted};
      if (setrlimit(RLIMIT_NOFILE, &raised) == 0) return;
    }
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, wanted);
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  static std::string crowd_ends(const Tricklers& crowd) {
    return std::to_string(crowd.cut()) + " closed unanswered, " + std::to_string(crowd.timed_out()) + " answered 408, " +
           std::to_string(crowd.answered()) + " answered otherwise, each opened again";
  }

  // A new port for the next broker of a series.
  void fresh_port() {
    port_ = platform::free_loopback_port().value();
    env_.emplace_back("KX_LOCAL_BRIDGE_BIND", "127.0.0.1:" + std::to_string(port_));
  }

  // `senders` connections sending `body` without the token, each again as
  // soon as it is answered, while the token holder asks.
  void body_phase(const std::string& body, const std::string& what) {
    const Memory before = memory_of(run_->pid());
    const std::string request =
        "POST /run-op HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // The answer a small body without the token gets.
    const std::string expected =
        timed_exchange(port_, "POST /run-op HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", Clock::now() + std::chrono::seconds(5));
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> sent{0}, exact{0}, unanswered{0}, timed_out{0};
    Windows w;
    std::size_t peak = 0;
    {
      MemorySampler sampler(run_->pid());
      std::vector<std::thread> senders;
      for (int i = 0; i < 64; ++i) {
        senders.emplace_back([&] {
          while (!stop) {
            const std::string answer = timed_exchange(port_, request, Clock::now() + std::chrono::seconds(30));
            ++sent;
            exact += answer == expected;
            unanswered += answer.empty();
            timed_out += status_of(answer) == 408;
          }
        });
      }
      w = honest_windows(port_, phase_seconds());
      stop = true;
      for (auto& t : senders) t.join();
      peak = sampler.peak_kib();
    }
    const Memory after = memory_of(run_->pid());
    std::this_thread::sleep_for(std::chrono::seconds(phase_seconds()));
    const Memory settled = memory_of(run_->pid());
    char text[512];
    std::snprintf(text, sizeof text,
                  "%s: %zu of %zu answers exact (%zu closed unanswered, %zu 408); resident before %.1f MiB, sampled peak %.1f MiB, at end %.1f MiB, "
                  "%d s later %.1f MiB (%+.1f MiB against before); VmHWM so far %.1f MiB; ",
                  what.c_str(), exact.load(), sent.load(), unanswered.load(), timed_out.load(), mib(before.rss_kib), mib(peak), mib(after.rss_kib),
                  phase_seconds(), mib(settled.rss_kib), mib(settled.rss_kib) - mib(before.rss_kib),
                  mib(settled.hwm_kib));
    report(text + describe(w));
  }

  // Heads that declare the largest body, and nothing after them.
  void heads_phase(const std::string& after_head, const std::string& what) {
    const Memory before = memory_of(run_->pid());
    std::size_t peak = 0;
    int status = 0;
    {
      MemorySampler sampler(run_->pid());
      std::vector<std::unique_ptr<kx_test::http::Client>> heads;
      for (int i = 0; i < 64; ++i) {
        heads.push_back(std::make_unique<kx_test::http::Client>(port_));
        heads.back()->send("POST /run-op HTTP/1.1\r\nContent-Length: 2097152\r\n\r\n" + after_head);
      }
      std::this_thread::sleep_for(std::chrono::seconds(1));
      status = status_of(timed_exchange(port_, "GET /status HTTP/1.1\r\n\r\n", Clock::now() + std::chrono::seconds(1)));
      peak = sampler.peak_kib();
    }
    char text[256];
    std::snprintf(text, sizeof text, "%s: resident before %.1f MiB, sampled peak %.1f MiB (%+.1f MiB); /status %d",
                  what.c_str(), mib(before.rss_kib), mib(peak), mib(peak) - mib(before.rss_kib), status);
    report(text);
  }


  // The token holder's /installer-cu list_windows, padded to `size` bytes.
  std::string padded_list_windows(std::size_t size) const {
    const std::string start = std::string(R"({"token":")") + kToken + R"(","cu":{"op":"list_windows"},"pad":")";
    const std::string body = start + std::string(size - start.size() - 2, 'p') + "\"}";
    return "POST /installer-cu HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  // Beside `crowd` idle connections that come back as soon as closed, the
  // token holder's requests written as callers that are not instant write
  // them, six times each (asked again when cut).
  void slow_callers_phase(std::size_t crowd) {
    allow_files(crowd);
    struct Shape {
      const char* what;
      std::size_t size;
      std::chrono::milliseconds gap;
      std::size_t part;
    } shapes[] = {
        {"100 KiB, body 80 ms after its head", 100 * 1024, std::chrono::milliseconds(80), 0},
        {"100 KiB, body 250 ms after its head", 100 * 1024, std::chrono::milliseconds(250), 0},
        {"4 KiB, body 40 ms after its head", 4 * 1024, std::chrono::milliseconds(40), 0},
        {"1 MiB streamed 64 KiB every 2 ms", 1024 * 1024, std::chrono::milliseconds(2), 64 * 1024},
        {"1 MiB streamed 64 KiB every 5 ms", 1024 * 1024, std::chrono::milliseconds(5), 64 * 1024},
    };
    Tricklers idle(port_, crowd, "", ' ', std::chrono::milliseconds(0), true);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (const Shape& shape : shapes) {
      const std::string request = padded_list_windows(shape.size);
      int answered = 0;
      int cut = 0;
      std::vector<double> ms;
      for (int i = 0; i < 6; ++i) {
        for (int attempt = 0; attempt < 5; ++attempt) {
          const auto asked = Clock::now();
          const std::string answer = paced_exchange(port_, request, shape.gap, shape.part);
          ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
          if (status_of(answer) == 200 && answer.find("Acme Tools Setup") != std::string::npos) {
            ++answered;
            break;
          }
          ++cut;
        }
      }
      char text[256];
      std::snprintf(text, sizeof text, "beside %zu returning idle connections, %s: answered %d of 6, %d tries cut, median %.1f ms",
                    crowd, shape.what, answered, cut, median_of(ms));
      report(text);
    }
    report("  crowd: " + crowd_ends(idle));
  }

  // Beside `crowd` connections that linger after their answer and never read
  // it: /status as often as it is answered, each try within `limit`.
  void never_readers_phase(std::size_t crowd, std::chrono::milliseconds limit) {
    allow_files(crowd);
    NeverReaders lingering(port_, crowd);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    int within = 0;
    int tries = 0;
    std::vector<double> ms;
    const auto end = Clock::now() + std::chrono::seconds(phase_seconds());
    while (Clock::now() < end) {
      ++tries;
      const auto asked = Clock::now();
      const std::string answer = timed_exchange(port_, "GET /status HTTP/1.1\r\n\r\n", asked + std::chrono::seconds(10));
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
      within += status_of(answer) == 200 && ms.back() <= limit.count();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    char text[256];
    std::snprintf(text, sizeof text,
                  "beside %zu never-readers lingering after their answer (%zu connections opened): /status within %lld ms in %d of %d tries (%.0f%%), median %.1f ms, max %.1f ms",
                  crowd, lingering.opened(), static_cast<long long>(limit.count()), within, tries, 100.0 * within / std::max(1, tries),
                  median_of(ms), ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()));
    report(text);
  }

  // GET /status and a line end `after` later in a second write: how often the
  // answer ends in a reset.
  void late_line_end_phase(std::chrono::milliseconds after) {
    int resets = 0;
    int whole = 0;
    const std::string expected = timed_exchange(port_, "GET /status HTTP/1.1\r\n\r\n", Clock::now() + std::chrono::seconds(5));
    for (int i = 0; i < 50; ++i) {
      bool reset = false;
      const std::string answer = paced_exchange(port_, "GET /status HTTP/1.1\r\n\r\n\r\n", after, 0, &reset);
      resets += reset;
      whole += answer == expected;
    }
    char text[160];
    std::snprintf(text, sizeof text, "a line end %lld ms after GET /status: %d of 50 connections reset, %d of 50 answers whole",
                  static_cast<long long>(after.count()), resets, whole);
    report(text);
  }

  // The token holder's 1 MiB /run-op for curl to send (it asks to be told to
  // go on before the body), in a file of its own.
  fs::path curl_body_file() const {
    const fs::path file = fs::temp_directory_path() / ("kx-load-curl-" + std::to_string(port_) + ".json");
    const std::string start = std::string(R"({"token":")") + kToken + R"(","op":"list_windows","pad":")";
    std::ofstream out(file, std::ios::binary);
    out << start << std::string(1024 * 1024 - start.size() - 2, 'p') << "\"}";
    return file;
  }
  // curl POSTing `file` to /run-op: the status it got, 0 when none.
  int curl_post(const fs::path& file) const {
    const std::string command = "curl -s -o /dev/null -w '%{http_code}' --max-time 30 -H 'Content-Type: application/json' "
                                "--data-binary @" + file.string() + " http://127.0.0.1:" + std::to_string(port_) + "/run-op";
    FILE* pipe = popen(command.c_str(), "r");
    char code[16] = {};
    if (pipe != nullptr) {
      (void)std::fread(code, 1, sizeof code - 1, pipe);
      pclose(pipe);
    }
    return std::atoi(code);
  }

  // curl POSTing 1 MiB to /run-op (it asks to be told to go on first) beside
  // `crowd` returning idle connections.
  void curl_phase(std::size_t crowd) {
    if (std::system("curl --version >/dev/null 2>&1") != 0) {
      report("curl: not installed, phase skipped");
      return;
    }
    const fs::path file = curl_body_file();
    allow_files(crowd);
    int answered = 0;
    std::vector<double> ms;
    {
      Tricklers idle(port_, crowd, "", ' ', std::chrono::milliseconds(0), true);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      for (int i = 0; i < 20; ++i) {
        const auto asked = Clock::now();
        const int code = curl_post(file);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
        answered += code == 200;
      }
    }
    std::filesystem::remove(file);
    char text[160];
    std::snprintf(text, sizeof text, "curl POSTing 1 MiB beside %zu returning idle connections: answered %d of 20, median %.1f ms",
                  crowd, answered, median_of(ms));
    report(text);
  }

  // Beside `holders` connections that send `prefix` and then a byte every
  // `every`, opened again as they close: the token holder every 0.5 s, in
  // turn GET /status, a POST whose body follows its head by 250 ms, and
  // curl's 1 MiB POST; how many of each were answered within 2 s.
  // `part`: the bytes each sends every `every`; `other_account`: the crowd
  // is run by a child that has become uid/gid 65534, and the broker's
  // sampled peak and its memory 5 s after are told too.
  void token_holder_beside_trickles(std::size_t holders, const std::string& prefix, std::chrono::milliseconds every,
                                    const std::string& what, std::size_t part = 1, bool other_account = false) {
    const bool curl = std::system("curl --version >/dev/null 2>&1") == 0;
    const fs::path file = curl_body_file();
    const std::string apart = padded_list_windows(100 * 1024);
    allow_files(holders);
    struct Kind {
      const char* what;
      int within = 0;
      int tries = 0;
      std::vector<double> ms{};
    } kinds[] = {{"/status"}, {"100 KiB, head and body 250 ms apart"}, {"curl 1 MiB"}};
    const std::size_t log_from = run_->out().size();
    std::string ends;
    const Memory before = memory_of(run_->pid());
    std::size_t peak = 0;
    {
      MemorySampler sampler(run_->pid());
      std::optional<Tricklers> own;
      std::optional<kx_test::AccountTricklers> others;
      const std::uint16_t port = port_;
      if (other_account) {
        others.emplace(
            [=] {
              return std::make_unique<Tricklers>(port, holders, prefix, 'a', every, true, Tricklers::Reads::answers,
                                                 part);
            },
            holders);
        if (!others->wait_started()) report(what + ": the crowd did not start as uid 65534");
      } else {
        own.emplace(port_, holders, prefix, ' ', every, true, Tricklers::Reads::answers, part);
      }
      std::this_thread::sleep_for(std::chrono::seconds(2));
      const auto start = Clock::now();
      for (int i = 0; i < 2 * phase_seconds(); ++i) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(500) * i);
        Kind& kind = kinds[i % (curl ? 3 : 2)];
        const auto asked = Clock::now();
        int status = 0;
        if (&kind == &kinds[0]) {
          status = status_of(timed_exchange(port_, "GET /status HTTP/1.1\r\n\r\n", asked + std::chrono::seconds(30)));
        } else if (&kind == &kinds[1]) {
          status = status_of(paced_exchange(port_, apart, std::chrono::milliseconds(250), 0));
        } else {
          status = curl_post(file);
        }
        kind.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
        ++kind.tries;
        kind.within += status == 200 && kind.ms.back() <= 2000.0;
      }
      peak = sampler.peak_kib();
      if (own) {
        ends = crowd_ends(*own);
      } else if (const auto seen = others->counts()) {
        ends = "as uid 65534, " + std::to_string(seen->started) + " started, " + std::to_string(seen->cut) +
               " cut, " + std::to_string(seen->timed_out) + " timed out, " + std::to_string(seen->answered) +
               " answered";
      }
    }
    if (other_account) ends += "; " + memory_after(before, peak, std::chrono::seconds(5));
    std::filesystem::remove(file);
    int within = 0;
    int tries = 0;
    std::string line;
    for (Kind& kind : kinds) {
      if (kind.tries == 0) continue;
      within += kind.within;
      tries += kind.tries;
      char text[160];
      std::snprintf(text, sizeof text, "%s%s %d of %d (median %.1f ms, max %.1f ms)", line.empty() ? "" : "; ", kind.what,
                    kind.within, kind.tries, median_of(kind.ms), *std::max_element(kind.ms.begin(), kind.ms.end()));
      line += text;
    }
    char text[128];
    std::snprintf(text, sizeof text, ": the token holder within 2 s in %d of %d tries (%.0f%%): ", within, tries,
                  100.0 * within / std::max(1, tries));
    report(what + text + line + "; " + ends + "; " + log_since(log_from));
  }

  // A fresh broker ended by /installer-stop while another account's crowd
  // (as for token_holder_beside_trickles) has held it for 2 s: how soon the
  // stop was answered, and how soon the broker exited.
  void stop_beside_account_crowd(std::size_t holders, const std::string& prefix, std::chrono::milliseconds every,
                                 std::size_t part, const std::string& what) {
    fresh_port();
    start("op-stop-beside-" + std::to_string(holders) + "-" + std::to_string(part));
    allow_files(holders);
    const std::uint16_t port = port_;
    Reply answer;
    std::optional<int> code;
    double answered_after = 0;
    double exited_after = 0;
    {
      kx_test::AccountTricklers others(
          [=] {
            return std::make_unique<Tricklers>(port, holders, prefix, 'a', every, true, Tricklers::Reads::answers, part);
          },
          holders);
      if (!others.wait_started()) report(what + ": the crowd did not start as uid 65534");
      std::this_thread::sleep_for(std::chrono::seconds(2));
      const auto asked = Clock::now();
      answer = installer_stop();
      answered_after = std::chrono::duration<double>(Clock::now() - asked).count();
      code = run_->exit_code(std::chrono::seconds(60));
      exited_after = std::chrono::duration<double>(Clock::now() - asked).count();
    }
    char text[256];
    std::snprintf(text, sizeof text, ": /installer-stop answered %d after %.2f s, exit %s after %.2f s; sanitizer report: %s",
                  answer.status, answered_after, code ? std::to_string(*code).c_str() : "none", exited_after,
                  sanitizer_reported(run_->err()) ? "YES" : "none");
    report(what + text);
  }

  // The broker's memory while `count` connections each hold a body nearly as
  // large as a connection may keep without reserving room, and keep their
  // places by sending a byte every 400 ms.
  void held_bodies_memory_phase(std::size_t count) {
    allow_files(count);
    const Memory before = memory_of(run_->pid());
    std::size_t peak = 0;
    int listed = 0;
    {
      MemorySampler sampler(run_->pid());
      Tricklers held(port_, count, kTrickledHead + "{\"x\":\"" + std::string(60 * 1024, 'a'), 'a',
                     std::chrono::milliseconds(400), true);
      std::this_thread::sleep_for(std::chrono::seconds(3));
      listed = list_windows_successes(3);
      peak = sampler.peak_kib();
    }
    report(std::to_string(count) + " connections each holding 60 KiB of a body, a byte every 400 ms: " +
           memory_after(before, peak, std::chrono::seconds(2)) + "; /installer-cu list_windows " +
           std::to_string(listed) + " of 3");
  }

  // The broker's resident memory before a crowd, at its sampled peak, and
  // `later` after it has gone.
  std::string memory_after(const Memory& before, std::size_t peak_kib, std::chrono::seconds later) {
    std::this_thread::sleep_for(later);
    const Memory after = memory_of(run_->pid());
    char text[160];
    std::snprintf(text, sizeof text, "resident before %.1f MiB, sampled peak %.1f MiB, %lld s after %.1f MiB",
                  mib(before.rss_kib), mib(peak_kib), static_cast<long long>(later.count()), mib(after.rss_kib));
    return text;
  }

  // Six crowds of `count` idle connections, each reopened as closed for
  // `held` and then gone: the broker's resident memory before, and 5 s after
  // each crowd.
  void idle_crowds_phase(std::size_t count, std::chrono::seconds held) {
    allow_files(count);
    const Memory before = memory_of(run_->pid());
    std::string line;
    for (int i = 0; i < 6; ++i) {
      {
        Tricklers crowd(port_, count, "", ' ', std::chrono::milliseconds(0), true);
        std::this_thread::sleep_for(held);
      }
      std::this_thread::sleep_for(std::chrono::seconds(5));
      char text[64];
      std::snprintf(text, sizeof text, "%s%.1f", line.empty() ? "" : ", ", mib(memory_of(run_->pid()).rss_kib));
      line += text;
    }
    char text[256];
    std::snprintf(text, sizeof text, "six crowds of %zu idle connections, %lld s each: resident before %.1f MiB, 5 s after each: ",
                  count, static_cast<long long>(held.count()), mib(before.rss_kib));
    report(text + line + " MiB");
  }

  // `count` connections sending heads that never end, `part` bytes every
  // `every` (each closed once its head passes what a head may hold, and
  // opened again), while the token holder asks for its 100 KiB /run-op each
  // second: the broker's sampled peak, and whether the token holder was
  // answered.
  void fat_heads_phase(std::size_t count, std::size_t part, std::chrono::milliseconds every) {
    allow_files(count);
    const std::string large = large_run_op();
    const Memory before = memory_of(run_->pid());
    std::size_t peak = 0;
    int answered = 0;
    std::vector<double> ms;
    std::string ends;
    {
      MemorySampler sampler(run_->pid());
      Tricklers crowd(port_, count, "GET /status HTTP/1.1\r\nX-A: ", 'a', every, true, Tricklers::Reads::answers, part);
      std::this_thread::sleep_for(std::chrono::seconds(2));
      const auto start = Clock::now();
      for (int i = 0; i < phase_seconds(); ++i) {
        std::this_thread::sleep_until(start + std::chrono::seconds(i));
        const auto asked = Clock::now();
        answered += status_of(timed_exchange(port_, large, asked + std::chrono::seconds(30))) == 200;
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
      }
      peak = sampler.peak_kib();
      ends = crowd_ends(crowd);
    }
    char text[256];
    std::snprintf(text, sizeof text,
                  "%zu connections sending endless heads, %zu bytes every %lld ms: %s; token holder's 100 KiB /run-op "
                  "answered %d of %zu, median %.1f ms; ",
                  count, part, static_cast<long long>(every.count()),
                  memory_after(before, peak, std::chrono::seconds(5)).c_str(), answered, ms.size(), median_of(ms));
    report(text + ends);
  }

  // The time to refuse a 2 MiB body without the token, by its shape.
  void token_scan_phase() {
    std::string zeros = "{\"a\":[0";
    while (zeros.size() < 2097100) zeros += ",0";
    zeros += "]}";
    const std::string spaces = "{" + std::string(zeros.size() - 2, ' ') + "}";
    const std::string object = "{\"a\":\"" + std::string(zeros.size() - 8, 's') + "\"}";
    const std::string bare(zeros.size(), ' ');
    std::string keys = "{\"a\":0";
    while (keys.size() < zeros.size() - 1) keys += ",\"\":0";
    keys += "}";
    // Many token members: only the last counts, so only it may cost a decoding.
    std::string tokens = "{\"token\":\"\"";
    while (tokens.size() < zeros.size() - 11) tokens += ",\"token\":\"\"";
    tokens += "}";
    std::string line;
    for (const auto& [what, body] : {std::pair<const char*, const std::string*>{"{\"a\":[0,0,...]}", &zeros},
                                     {"{ spaces }", &spaces},
                                     {"{\"a\":\"sss...\"}", &object},
                                     {"{\"a\":0,\"\":0,...}", &keys},
                                     {"{\"token\":\"\",\"token\":\"\",...}", &tokens},
                                     {"spaces alone (dropped as they arrive)", &bare}}) {
      const std::string request =
          "POST /run-op HTTP/1.1\r\nContent-Length: " + std::to_string(body->size()) + "\r\n\r\n" + *body;
      std::vector<double> ms;
      for (int i = 0; i < 20; ++i) {
        const auto asked = Clock::now();
        const int status = status_of(timed_exchange(port_, request, asked + std::chrono::seconds(10)));
        if (status != 401) continue;
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
      }
      char text[128];
      std::snprintf(text, sizeof text, "%s%s %.1f ms (%zu of 20)", line.empty() ? "" : "; ", what, median_of(ms), ms.size());
      line += text;
    }
    report("2 MiB bodies without the token refused, median: " + line);
  }

  std::optional<BrokerRun> run_;
};

TEST_F(BridgeHostileLoad, Figures) {
  start();
  const Memory idle = memory_of(run_->pid());
  report("broker idle: resident " + std::to_string(mib(idle.rss_kib)) + " MiB");
  idle_phase(64, "", "64 idle connections, reopened");
  idle_phase(1000, "", "1000 idle connections, reopened");
  idle_phase(64, "GET /status HTTP/1.1\r\n", "64 connections with part of a head, reopened");
  idle_phase(600, kTrickledHead + " ", "600 connections trickling dropped bodies, reopened", kTrickle);
  idle_phase(300, kTrickledHead + "{", "300 connections trickling kept bodies, reopened", kTrickle);
  large_request_phase(64, kTrickledHead + "{", kTrickle, "64 connections trickling kept bodies, reopened");
  // Past their allowance at once, then silent: the first hold the room for
  // bodies, the rest wait for it.
  large_request_phase(56, kTrickledHead + "{\"x\":\"" + std::string(72 * 1024, 'a'), std::chrono::milliseconds(0),
                      "56 connections holding or waiting for body room, silent, reopened");
  std::string zeros = "[0";
  while (zeros.size() < 2097150) zeros += ",0";
  zeros += "]";
  body_phase(zeros, "64 senders of 2 MiB [0,0,...] without the token");
  body_phase("{\"x\":" + zeros.substr(0, 2097140) + "]}", "64 senders of 2 MiB {\"x\":[0,0,...]} without the token");
  heads_phase("", "64 heads declaring 2 MiB, no body");
  heads_phase("{", "64 heads declaring 2 MiB, one byte of an object");
  report("log lines: " + std::to_string(count_in_output("closed the connection gone longest")) +
         " of displacements (each counting its second's)");
  EXPECT_TRUE(status().has_value());
}

// The broker's memory after crowds of idle connections, and under a crowd of
// heads as large as a head may be.
TEST_F(BridgeHostileLoad, Memory) {
  start();
  idle_crowds_phase(6000, std::chrono::seconds(4));
  fat_heads_phase(5000, 4200, std::chrono::milliseconds(300));
  EXPECT_TRUE(status().has_value());
}

// The broker's processor time (user and system, from /proc/<pid>/stat) per
// request, one connection at a time: GET /status, which counts the
// installer's job, against a request answered 404, with the machine's
// processes as they are and with a few hundred sleeping processes more.
TEST_F(BridgeHostileLoad, StatusCost) {
  start();
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  auto cpu_ms = [&] {
    std::ifstream in("/proc/" + std::to_string(run_->pid()) + "/stat");
    std::string line;
    std::getline(in, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    return (utime + stime) * 1000.0 / static_cast<double>(ticks_per_second);
  };
  auto per_request = [&](const std::string& request, int expected, int rounds) {
    const double before = cpu_ms();
    int matched = 0;
    for (int i = 0; i < rounds; ++i) {
      matched += status_of(timed_exchange(port_, request, Clock::now() + std::chrono::seconds(5))) == expected;
    }
    return std::make_pair((cpu_ms() - before) / rounds, matched);
  };
  auto processes = [] {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
      n += e.path().filename().string().find_first_not_of("0123456789") == std::string::npos;
    }
    return n;
  };
  const int rounds = 500 * phase_seconds();
  std::vector<int> sleepers;
  for (int extra : {0, 300, 600}) {
    while (static_cast<int>(sleepers.size()) < extra) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::pause();
        ::_exit(0);
      }
      if (pid < 0) break;
      sleepers.push_back(pid);
    }
    const auto status = per_request("GET /status HTTP/1.1\r\n\r\n", 200, rounds);
    const auto missing = per_request("GET /no-such-path HTTP/1.1\r\n\r\n", 404, rounds);
    char text[256];
    std::snprintf(text, sizeof text,
                  "%zu processes on the machine: /status %.3f ms CPU (%d of %d answered 200), 404 %.3f ms CPU (%d of %d), "
                  "ratio %.2f",
                  processes(), status.first, status.second, rounds, missing.first, missing.second, rounds,
                  missing.first > 0 ? status.first / missing.first : 0.0);
    report(text);
  }
  for (int pid : sleepers) ::kill(pid, SIGKILL);
  for (int pid : sleepers) ::waitpid(pid, nullptr, 0);
  EXPECT_TRUE(status().has_value());
}

// Displacement by progress: callers that are not instant beside crowds of
// idle connections, never-readers lingering after their answers, line ends
// after a request, curl's large POST, and the token scan's worst body.
TEST_F(BridgeHostileLoad, Progress) {
  start();
  slow_callers_phase(100);
  slow_callers_phase(1000);
  never_readers_phase(1500, std::chrono::milliseconds(1000));
  never_readers_phase(3000, std::chrono::milliseconds(2000));
  late_line_end_phase(std::chrono::milliseconds(1));
  late_line_end_phase(std::chrono::milliseconds(5));
  curl_phase(100);
  token_scan_phase();
  held_bodies_memory_phase(3000);
  report("log lines: " + std::to_string(count_in_output("closed the connection gone longest")) +
         " of displacements (each counting its second's)");
  if (!status().has_value()) {
    const std::optional<int> code = run_->exit_code(std::chrono::milliseconds(100));
    const std::string said = run_->out() + run_->err();
    ADD_FAILURE() << "the broker no longer answers; exit " << (code ? std::to_string(*code) : "none") << "; "
                  << said.substr(said.size() > 3000 ? said.size() - 3000 : 0);
  }
}

// Progress as a pace: crowds whose bytes come too slowly to be any (heads,
// and bodies told to go on, a byte every 400 ms) beside the token holder, and
// bodies that trickle past their allowance holding body room beside the token
// holder's 100 KiB request.
TEST_F(BridgeHostileLoad, Paces) {
  start();
  const std::string head = "GET /status HTTP/1.1\r\nX-A: ";
  const std::string expecting = "POST /run-op HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2097152\r\n\r\n";
  const std::chrono::milliseconds every{400};
  idle_phase(6000, "", "6000 idle connections, reopened");
  token_holder_beside_trickles(6000, head, every, "6000 trickled heads, reopened");
  token_holder_beside_trickles(12000, head, every, "12000 trickled heads, reopened");
  token_holder_beside_trickles(6000, expecting, every, "6000 trickled bodies told to go on, reopened");
  large_request_phase(64, kTrickledHead + "{\"x\":\"" + std::string(72 * 1024, 'a'), kTrickle,
                      "64 bodies past their allowance, then a byte every 0.9 s, reopened");
  report("log lines: " + std::to_string(count_in_output("closed the connection gone longest")) +
         " of displacements (each counting its second's)");
  EXPECT_TRUE(status().has_value());
}

// Crowds of another local account (uid 65534, each member back as soon as
// closed) beside the token holder's three kinds of try: bodies that keep a
// pace and hold the room for bodies, bodies and heads at the least pace, and
// idle connections far over the places.
TEST_F(BridgeHostileLoad, Accounts) {
  start();
  const std::string body = "POST /run-op HTTP/1.1\r\nContent-Length: 2097152\r\n\r\n{\"x\":\"";
  const std::string head = "GET /status HTTP/1.1\r\nX-A: ";
  const std::chrono::milliseconds every{100};
  token_holder_beside_trickles(16, body, every, "16 bodies at 410 KB/s of another account", 41000, true);
  token_holder_beside_trickles(5000, body, every, "5000 bodies at 16 KiB/s of another account", 1640, true);
  token_holder_beside_trickles(30000, "", std::chrono::milliseconds(0), "30000 idle connections of another account",
                               1, true);
  // About half the places: the table keeps crossing the line at which the
  // bridge begins asking for accounts, as members are displaced and return.
  token_holder_beside_trickles(2100, "", std::chrono::milliseconds(0), "2100 idle connections of another account", 1,
                               true);
  token_holder_beside_trickles(30000, head, every, "30000 heads at 16 KiB/s of another account", 1640, true);
  EXPECT_TRUE(status().has_value());
  report(std::string("the broker beside the four crowds: sanitizer report: ") +
         (sanitizer_reported(run_->err()) ? "YES" : "none"));
  // Each crowd again beside a broker of its own, which the stop ends.
  stop_beside_account_crowd(16, body, every, 41000, "16 bodies at 410 KB/s of another account");
  stop_beside_account_crowd(5000, body, every, 1640, "5000 bodies at 16 KiB/s of another account");
  stop_beside_account_crowd(30000, "", std::chrono::milliseconds(0), 1, "30000 idle connections of another account");
  stop_beside_account_crowd(30000, head, every, 1640, "30000 heads at 16 KiB/s of another account");
}

// Every crowd at once (idle connections, heads and bodies a byte at a time,
// never-readers, each back as soon as closed) beside the token holder writing
// its head and body 250 ms apart, then /installer-stop: how the caller fared,
// how the broker ended, and whether it reported anything (a sanitizer build's
// broker through KX_TEST_BROKER_PROGRAM), three times.
TEST_F(BridgeHostileLoad, StopBesideEveryCrowd) {
  const std::string digest = publish_wizard();
  allow_files(4800);
  for (int i = 0; i < 3; ++i) {
    fresh_port();
    BrokerRun run(program(), args_for("op-crowds-" + std::to_string(i), digest, common::unix_now() + 600));
    ASSERT_TRUE(eventually([&] { return status().has_value(); })) << run.err();
    std::atomic<bool> stopping{false};
    std::atomic<int> answered{0}, cut{0}, other{0};
    std::optional<int> code;
    double took = 0;
    {
      // More than the places the broker has under the usual open-file limit:
      // the idle and lingering ones turn over.
      Tricklers idle(port_, 2500, "", ' ', std::chrono::milliseconds(0), true);
      Tricklers heads(port_, 300, "POST /run-op HTTP/1.1\r\nContent-Length: 100\r\n", 'x', std::chrono::milliseconds(100), true);
      Tricklers bodies(port_, 300, kTrickledHead + "{", ' ', std::chrono::milliseconds(100), true);
      NeverReaders lingering(port_, 1500);
      const std::string request = padded_list_windows(100 * 1024);
      std::thread caller([&] {
        while (!stopping) {
          const std::string answer = paced_exchange(port_, request, std::chrono::milliseconds(250), 0);
          if (stopping) break;
          ++(status_of(answer) == 200 ? answered : answer.empty() ? cut : other);
        }
      });
      std::this_thread::sleep_for(std::chrono::seconds(phase_seconds()));
      // What the caller meets from here on is the stop's.
      stopping = true;
      const auto asked = Clock::now();
      installer_stop();
      code = run.exit_code(std::chrono::seconds(60));
      took = std::chrono::duration<double>(Clock::now() - asked).count();
      stopping = true;
      caller.join();
    }
    const std::string err = run.err();
    const std::string said = run.out() + err;
    const bool displaced = said.find("closed the connection gone longest without progress") != std::string::npos;
    const bool reported = sanitizer_reported(err);
    char text[320];
    std::snprintf(text, sizeof text,
                  "round %d: token holder's 100 KiB (body 250 ms after its head) answered %d times, cut %d, otherwise %d; "
                  "installer-stop: exit %s after %.2f s; displacements logged: %s; sanitizer report: %s",
                  i + 1, answered.load(), cut.load(), other.load(), code ? std::to_string(*code).c_str() : "none", took,
                  displaced ? "yes" : "no", reported ? "YES" : "none");
    report(text);
  }
}

// The broker ended by /installer-stop while large bodies hold the room for
// bodies and more wait for it, on several I/O threads, its freed memory
// filled at once (MALLOC_PERTURB_): how it ends, five times.
TEST_F(BridgeHostileLoad, StopWhileBodiesWaitForRoom) {
  env_.emplace_back("MALLOC_PERTURB_", "85");
  const std::string digest = publish_wizard();
  int clean = 0;
  for (int i = 0; i < 5; ++i) {
    fresh_port();
    BrokerRun run(broker(), args_for("op-stop-" + std::to_string(i), digest, common::unix_now() + 600));
    ASSERT_TRUE(eventually([&] { return status().has_value(); })) << run.err();
    const auto bodies = hold_body_room(48);
    const std::size_t waiting = kx_test::waiting_for_room(port_);
    const auto asked = Clock::now();
    const std::string stopping = installer_stop().raw;
    const std::optional<int> code = run.exit_code(std::chrono::seconds(60));
    const double took = std::chrono::duration<double>(Clock::now() - asked).count();
    clean += code == 0 && took <= 10.0;
    char text[256];
    std::snprintf(text, sizeof text, "stop %d with %zu large bodies, %zu of them waiting for room: %s; exit %s after %.2f s",
                  i + 1, bodies.size(), waiting, stopping.empty() ? "no answer" : stopping.substr(0, stopping.find("\r\n")).c_str(),
                  code ? std::to_string(*code).c_str() : "none", took);
    report(text);
  }
  report("stops ending with exit 0 within 10 s: " + std::to_string(clean) + " of 5");
}

// The wizard through the real broker, twenty times: whether the act that
// clicks Finish, which ends the installer and so the broker, gets its whole
// answer before the broker ends normally.
TEST_F(BridgeHostileLoad, FinishIsAnswered) {
  const std::string digest = publish_wizard();
  int answered = 0;
  int ended = 0;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(dt::reset_desktop().ok());
    fresh_port();
    BrokerRun run(broker(), args_for("op-finish-" + std::to_string(i), digest, common::unix_now() + 600));
    ASSERT_TRUE(eventually([&] { return status().has_value(); })) << run.err();
    const Reply finished = finish_wizard(wizard_window());
    const std::size_t length_at = finished.head.find("Content-Length: ");
    const bool whole = finished.status == 200 && length_at != std::string::npos &&
                       std::stoul(finished.head.substr(length_at + 16)) == finished.body.size() &&
                       finished.body.find(R"("status":"ok")") != std::string::npos;
    const std::optional<int> code = run.exit_code(std::chrono::seconds(60));
    answered += whole;
    ended += code == 0;
    if (!whole || code != 0) {
      report("run " + std::to_string(i + 1) + ": Finish answered " + (whole ? "whole" : "\"" + finished.raw.substr(0, 200) + "\"") +
             ", exit " + (code ? std::to_string(*code) : "none"));
    }
  }
  report("Finish answered whole in " + std::to_string(answered) + " of 20 runs; broker ended with exit 0 in " +
         std::to_string(ended) + " of 20");
}

}  // namespace
