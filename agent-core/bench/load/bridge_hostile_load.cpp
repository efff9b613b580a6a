// Hostile load on the installer broker's bridge, against the real broker on
// the stand-in machine (started as the broker tests start it), loopback only
// and bounded in time. Prints figures; asserts nothing about them.
//   build/native/bench/kx_bridge_hostile_load [--gtest_filter=...]
// KX_LOAD_SECONDS (default 10): the length of each loaded phase and of the
// settling wait after the large bodies.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include <asio/read.hpp>
#include <asio/steady_timer.hpp>

#include "agent-core/bridge_server.h"
#include "broker_fixture.h"

namespace {

using namespace kx_test::broker_fixture;
using Clock = std::chrono::steady_clock;
using asio::ip::tcp;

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

// `count` connections that send nothing (or only `prefix`), each opened again
// as soon as the broker closes it.
class Holders {
 public:
  Holders(std::uint16_t port, std::size_t count, std::string prefix = "")
      : endpoint_(asio::ip::address_v4::loopback(), port), prefix_(std::move(prefix)), slots_(count) {
    for (std::size_t i = 0; i < count; ++i) open(i);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Holders() {
    asio::post(io_, [this] {
      stopping_ = true;
      for (auto& s : slots_) {
        std::error_code ignored;
        if (s.socket) s.socket->close(ignored);
      }
    });
    work_.reset();
    thread_.join();
  }
  std::size_t reopened() const { return reopened_; }

 private:
  struct Slot {
    std::unique_ptr<tcp::socket> socket;
    std::unique_ptr<asio::steady_timer> pause;
    char byte[256];
  };
  void open(std::size_t i) {
    Slot& slot = slots_[i];
    slot.socket = std::make_unique<tcp::socket>(io_);
    slot.socket->async_connect(endpoint_, [this, i](std::error_code ec) {
      if (stopping_) return;
      if (ec) return retry(i);
      if (!prefix_.empty()) {
        std::error_code ignored;
        asio::write(*slots_[i].socket, asio::buffer(prefix_), ignored);
      }
      wait_for_close(i);
    });
  }
  void wait_for_close(std::size_t i) {
    Slot& slot = slots_[i];
    slot.socket->async_read_some(asio::buffer(slot.byte), [this, i](std::error_code ec, std::size_t) {
      if (stopping_) return;
      if (!ec) return wait_for_close(i);
      ++reopened_;
      std::error_code ignored;
      slots_[i].socket->close(ignored);
      open(i);
    });
  }
  void retry(std::size_t i) {
    Slot& slot = slots_[i];
    slot.pause = std::make_unique<asio::steady_timer>(io_, std::chrono::milliseconds(10));
    slot.pause->async_wait([this, i](std::error_code) {
      if (!stopping_) open(i);
    });
  }

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{asio::make_work_guard(io_)};
  tcp::endpoint endpoint_;
  std::string prefix_;
  std::vector<Slot> slots_;
  std::atomic<std::size_t> reopened_{0};
  bool stopping_ = false;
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
  void start() {
    run_.emplace(broker(), args_for("op-load", publish_wizard(), common::unix_now() + 600));
    ASSERT_TRUE(eventually([&] { return status().has_value(); })) << run_->err();
    ASSERT_TRUE(eventually([&] { return list_windows_successes(1) == 1; }));
  }
  std::size_t count_in_output(std::string_view text) {
    const std::string out = run_->out() + run_->err();
    std::size_t n = 0;
    for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  }

  // Idle connections held and opened again as they close, while the token
  // holder asks.
  void idle_phase(std::size_t holders, const std::string& prefix, const std::string& what) {
    struct rlimit limit {};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4 * holders + 256);
    setrlimit(RLIMIT_NOFILE, &limit);
    Windows w;
    std::size_t reopened = 0;
    int listed = 0;
    {
      Holders held(port_, holders, prefix);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      w = honest_windows(port_, phase_seconds());
      listed = list_windows_successes(3);
      reopened = held.reopened();
    }
    report(what + ": " + describe(w) + "; /installer-cu list_windows " + std::to_string(listed) + " of 3; " +
           std::to_string(reopened) + " connections closed by the broker and opened again");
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

  std::optional<BrokerRun> run_;
};

TEST_F(BridgeHostileLoad, Figures) {
  start();
  const Memory idle = memory_of(run_->pid());
  report("broker idle: resident " + std::to_string(mib(idle.rss_kib)) + " MiB");
  idle_phase(64, "", "64 idle connections, reopened");
  idle_phase(1000, "", "1000 idle connections, reopened");
  idle_phase(64, "GET /status HTTP/1.1\r\n", "64 connections with part of a head, reopened");
  std::string zeros = "[0";
  while (zeros.size() < 2097150) zeros += ",0";
  zeros += "]";
  body_phase(zeros, "64 senders of 2 MiB [0,0,...] without the token");
  body_phase("{\"x\":" + zeros.substr(0, 2097140) + "]}", "64 senders of 2 MiB {\"x\":[0,0,...]} without the token");
  heads_phase("", "64 heads declaring 2 MiB, no body");
  heads_phase("{", "64 heads declaring 2 MiB, one byte of an object");
  report("log lines: " + std::to_string(count_in_output("closed the connection waiting longest")) +
         " displacement bursts, " + std::to_string(count_in_output("connection refused")) + " refusal bursts");
  EXPECT_TRUE(status().has_value());
}

}  // namespace
