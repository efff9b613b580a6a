// The real helper under what any local user may do to its pipe: hold
// connections open without sending, announce large bodies and stop, run the
// server out of files. It must go on answering normal clients.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <deque>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include "account_crowd.h"
#include "common/pipe_frame.h"
#include "common/places.h"
#include "elev_signing.h"
#include "eventually.h"
#include "helper_program.h"
#include "log_counts.h"
#include "open_descriptors.h"
#include "pipe_client.h"
#include "pipe_crowd.h"
#include "platform/open_files.h"
#include "service_manager.h"
#include "test_platform.h"

#ifdef _WIN32
#include <psapi.h>
#else
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#endif

namespace {

namespace fs = std::filesystem;
using kx_test::child_lines;
using kx_test::HelperCopy;

// Sanitized builds hold memory back on purpose, and their checks need files
// of their own, which these tests take away. (GCC says so by macros; clang by
// its feature test.)
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Hang guard for reads that must finish; not a speed requirement.
constexpr auto kGuard = std::chrono::seconds(60);

// Many client connections on one I/O context, as one attacker would hold them.
class Crowd {
 public:
  explicit Crowd(fs::path socket) : socket_(std::move(socket)) { platform::raise_open_file_limit(); }

  void connect(std::size_t n, std::string_view send = {}) {
    for (std::size_t i = 0; i < n; ++i) {
      auto client = platform::connect_pipe(io_.get_executor(), socket_.string());
      if (!client) throw std::system_error(std::make_error_code(std::errc::connection_refused), client.error().text);
      auto& s = clients_.emplace_back(std::move(client).value());
      if (!send.empty()) asio::write(s, asio::buffer(send.data(), send.size()));
    }
  }
  void close_all() { clients_.clear(); }
  std::size_t size() const { return clients_.size(); }

  // Waits until `n` of the clients from `first` on have seen the server close
  // their connection (or the guard ran out); how many had by then. Which of
  // them the server closes is its own choice: its threads take turns.
  std::size_t closed_by_server(std::size_t first, std::size_t n) {
    std::vector<std::array<char, 64>> buffers(clients_.size() - first);
    std::size_t closed = 0;
    for (std::size_t i = first; i < clients_.size(); ++i) {
      clients_[i].async_read_some(asio::buffer(buffers[i - first]), [&closed](std::error_code ec, std::size_t) {
        if (ec && ec != asio::error::operation_aborted) ++closed;
      });
    }
    io_.restart();
    const auto give_up = std::chrono::steady_clock::now() + kGuard;
    while (closed < n && io_.run_one_until(give_up) > 0) {
    }
    io_.poll();
    for (std::size_t i = first; i < clients_.size(); ++i) clients_[i].cancel();
    io_.restart();
    io_.run();
    return closed;
  }

 private:
  fs::path socket_;
  asio::io_context io_;
  std::deque<platform::PipeStream> clients_;
};

// A refusal for "{}" shows the server read, answered and closed a request;
// once the client has seen the end, its place is free again.
bool answers_normally(const fs::path& socket) { return kx_test::is_refusal(kx_test::exchange_to_end(socket, "{}")); }

std::size_t resident_kib(std::uint32_t pid) {
#ifdef _WIN32
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (h == nullptr) return 0;
  PROCESS_MEMORY_COUNTERS counters{};
  const bool ok = K32GetProcessMemoryInfo(h, &counters, sizeof(counters)) != FALSE;
  CloseHandle(h);
  return ok ? counters.WorkingSetSize / 1024 : 0;
#else
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  }
  return 0;
#endif
}

[[maybe_unused]] std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// How many times `line` was logged: repeats within a second come as one line
// with their count.
std::size_t logged_count(const std::string& text, const std::string& line) {
  static const std::regex more(R"(^ \(and (\d+) more like it in the last second\)\r?$)");
  std::size_t n = 0;
  std::istringstream lines(text);
  std::smatch m;
  for (std::string l; std::getline(lines, l);) {
    if (l.rfind(line, 0) != 0) continue;
    const std::string rest = l.substr(line.size());
    if (rest.empty() || rest == "\r") ++n;
    else if (std::regex_match(rest, m, more)) n += 1 + std::stoul(m[1].str());
  }
  return n;
}

const std::string kDisplaced = "elev closed the connection gone longest without progress: 1024 connections at once";

// Newcomers turned away, of any account, or of `account` alone.
std::size_t turned_away_logged(const std::string& log, std::optional<std::uint64_t> account = std::nullopt) {
  const std::string kind = "elev turned away a newcomer of account " + (account ? std::to_string(*account) + "," : "");
  return kx_test::log_count(log, kind).count;
}

#ifndef _WIN32
std::string soft_and_hard_open_files(std::uint32_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  std::smatch m;
  while (std::getline(limits, line)) {
    if (std::regex_search(line, m, std::regex(R"(^Max open files\s+(\d+)\s+(\d+))"))) return m[1].str() + " " + m[2].str();
  }
  return "";
}
#endif

// Its places follow the open-file limit it starts with (64: 8 places), so a
// crowd over them is turned away before descriptors run out. Lowered below
// what it holds and its places once it listens, as another program may lower
// a running process's limit, the limit runs out first: accepting pauses and
// the server goes on.
TEST(HelperHostileLoad, RunningOutOfFilesPausesAcceptingAndNeverEndsTheServer) {
  KX_SKIP_ON_WINDOWS("a process's open-file limit (ulimit) is POSIX's");
#ifndef _WIN32
  if (kSanitized) GTEST_SKIP() << "the sanitizers' own checks fail without free files";
  HelperCopy copy;
  auto helper = copy.start_under_shell("ulimit -Sn 32 && ulimit -Hn 64", {"console", kx_test::CloudKey::fresh().public_hex()});
  ASSERT_TRUE(helper->wait_listening()) << helper->err();
  EXPECT_EQ(soft_and_hard_open_files(helper->pid()), "64 64") << "the soft limit is raised to the hard one";
  // Room for 3 clients of its 8 places.
  const rlim_t held = kx_test::open_descriptors_of(helper->pid()).size();
  const rlimit lowered{held + 3, held + 3};
  ASSERT_EQ(::prlimit(static_cast<pid_t>(helper->pid()), RLIMIT_NOFILE, &lowered, nullptr), 0) << std::strerror(errno);

  Crowd crowd(copy.socket());
  crowd.connect(150);
  ASSERT_TRUE(helper->wait_for_stderr("elev accept failed: Too many open files (retrying)\n"))
      << helper->err();
  crowd.close_all();
  EXPECT_TRUE(answers_normally(copy.socket())) << helper->err();
  // Once per burst, not once per attempt (an attempt every 100 ms).
  EXPECT_LE(count_of(helper->err(), "elev accept failed"), 5u) << helper->err();

  // And again: the server came back from the shortage for good.
  crowd.connect(150);
  crowd.close_all();
  EXPECT_TRUE(answers_normally(copy.socket())) << helper->err();
#endif
}

TEST(HelperHostileLoad, IdleConnectionsDoNotStarveANormalClientAndTheLongestWaitingGiveWay) {
  HelperCopy copy;
  auto helper = copy.start({"console", kx_test::CloudKey::fresh().public_hex()});
  ASSERT_TRUE(helper->wait_listening()) << helper->err();

  Crowd crowd(copy.socket());
  crowd.connect(1000);
  EXPECT_TRUE(answers_normally(copy.socket())) << helper->err();

  // 1,040 idle: 16 are over the limit, and as many that have waited longest
  // are closed to make room, once they are a grace behind (newcomers that
  // found every place within it would be turned away instead: the wait is the
  // rule's least, not a margin). (Which ones exactly is the threads' affair:
  // a thread that accepted one of the first 1,000 may seat it only now.)
  std::this_thread::sleep_for(common::places::kStallGrace);
  crowd.connect(40);
  EXPECT_EQ(crowd.closed_by_server(0, 16), 16u);
  // Each displacement is counted in the log, not one line for the burst.
  EXPECT_TRUE(kx_test::eventually([&] { return logged_count(helper->err(), kDisplaced) >= 16; }))
      << helper->err();

  // The helper counts a connection until it has seen it end, which comes
  // some time after the clients close: until then it may still refuse. (The
  // refusals above show the limit; this waits for the places to free.)
  crowd.close_all();
  ASSERT_TRUE(kx_test::eventually(
      [&] { return logged_count(helper->err(), "elev request failed: unexpected end of file") >= 1024; }))
      << helper->err();
  EXPECT_TRUE(kx_test::eventually([&] { return answers_normally(copy.socket()); })) << helper->err();
}

// 1,100 connect at once: the last 76 find every place taken. Each is closed
// unanswered, turned away while every place is within its grace or in place
// of one that fell behind, and the log counts every such close: the
// displacements, and the turned away by their account (this process's).
TEST(HelperHostileLoad, ACrowdOverThePlacesLeavesLinesThatCountEveryConnectionItClosed) {
  HelperCopy copy;
  auto helper = copy.start({"console", kx_test::CloudKey::fresh().public_hex()});
  ASSERT_TRUE(helper->wait_listening()) << helper->err();
  Crowd crowd(copy.socket());
  crowd.connect(1100);
  EXPECT_EQ(crowd.closed_by_server(0, 76), 76u);
  auto closes_logged = [&] { return logged_count(helper->err(), kDisplaced) + turned_away_logged(helper->err()); };
  ASSERT_TRUE(kx_test::eventually([&] { return closes_logged() >= 76; })) << helper->err();
  EXPECT_EQ(closes_logged(), 76u) << helper->err();
}

TEST(HelperHostileLoad, AnnouncedLengthsDoNotReserveMemory) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers keep freed memory in quarantine";
  HelperCopy copy;
  auto helper = copy.start({"console", kx_test::CloudKey::fresh().public_hex()});
  ASSERT_TRUE(helper->wait_listening()) << helper->err();
  ASSERT_TRUE(answers_normally(copy.socket()));
  const std::size_t idle = resident_kib(helper->pid());
  ASSERT_GT(idle, 0u);

  Crowd crowd(copy.socket());
  crowd.connect(1000, kx_test::frame_header(65536) + "x");
  ASSERT_TRUE(answers_normally(copy.socket()));  // all of them have been accepted
  const std::size_t loaded = resident_kib(helper->pid());
  // 1,000 bodies at their announced size would take 64 MB.
  EXPECT_LT(loaded - idle, 24u * 1024) << "idle " << idle << " KiB, loaded " << loaded << " KiB";

  crowd.close_all();
  ASSERT_TRUE(kx_test::eventually([&] { return logged_count(helper->err(), "elev request failed: early eof") >= 1000; }))
      << helper->err();
  ASSERT_EQ(logged_count(helper->err(), "elev request failed: early eof"), 1000u);
  // What stays is the runtime's own bookkeeping of descriptors it has seen
  // and per-thread heap arenas, a few MB (more on a busy machine, where more
  // worker threads took part), not the bodies, which would keep 64 MB.
  const std::size_t after = resident_kib(helper->pid());
  EXPECT_LT(after, idle + 16 * 1024) << "idle " << idle << " KiB, after " << after << " KiB";
}

TEST(HelperHostileLoad, ARequestNotCompleteWithinItsDeadlineIsClosedAndLogged) {
  HelperCopy copy;
  auto helper = copy.start({"console", kx_test::CloudKey::fresh().public_hex()});
  ASSERT_TRUE(helper->wait_listening()) << helper->err();

  Crowd crowd(copy.socket());
  crowd.connect(1, kx_test::frame_header(100) + "{\"op_id\":");  // and then nothing
  EXPECT_EQ(crowd.closed_by_server(0, 1), 1u);
  EXPECT_TRUE(helper->wait_for_stderr(child_lines("elev request failed: request timed out\n"))) << helper->err();
  EXPECT_TRUE(answers_normally(copy.socket()));
}

// One try of a client on a connection of its own: its answer, or nullopt
// when the server closed the connection without one (before or after the
// request went out). Failing to connect at all is not such a close: it throws.
std::optional<std::string> answer_or_close(const fs::path& socket, std::string_view body) {
  kx_test::PipeClient client(socket);
  try {
    client.send_frame(body);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  return client.read_frame();
}

// Every connection the helper accepted and has done with, by the line it
// ended in: displaced, turned away, or its exchange failed (an answered one
// ends without a line).
std::size_t endings_logged(const std::string& log) {
  return logged_count(log, kDisplaced) + turned_away_logged(log) + kx_test::log_count(log, "elev request failed").count;
}

// 1,100 connections of the caller's own account (on Windows, every test
// program's), idle or sending a byte at a time, come back as they are closed
// and hold every place the helper has. Its account holds its share, so the
// caller may be turned away as the crowd's own newcomers are: the limit the
// place rule accepts for one account's crowd against its own caller. What
// holds beside it: each try of a signed client is answered exactly or closed
// unanswered, never misanswered or left hanging; every connection, the
// crowd's and the caller's, ends in a line of the log, so each close is
// counted; the crowd loses places and comes back; and once the crowd has gone
// the caller is answered at its first attempt.
TEST(HelperHostileLoad, ItsOwnAccountsCrowdMayCloseACallersTryButNeverMisanswersItAndCountsEveryClose) {
  struct Case {
    const char* name;
    bool trickle;
  };
  const Case cases[] = {{"idle", false}, {"a byte at a time", true}};
  const std::string refused = R"({"ok":false,"message":"refused: 'lsass' is a system-critical service","change":null})";
  for (const auto& c : cases) {
    HelperCopy copy;
    const auto cloud = kx_test::CloudKey::fresh();
    auto helper = copy.start({"console", cloud.public_hex()});
    ASSERT_TRUE(helper->wait_listening()) << helper->err();
    auto signed_body = [&](const std::string& op) {
      return kx_test::request_body(
          cloud.sign(op, elevation::ServiceControl{"lsass", elevation::ServiceControlAction::Stop}));
    };

    kx_test::ReturningCrowd crowd(copy.socket(), 1100, c.trickle);
    ASSERT_TRUE(crowd.wait_all_opened()) << c.name;
    std::size_t tries_closed = 0;
    for (int i = 0; i < 8; ++i) {
      const auto answer = answer_or_close(copy.socket(), signed_body("op-crowd-" + std::to_string(i)));
      if (answer) EXPECT_EQ(*answer, refused) << c.name << ", try " << i;
      else ++tries_closed;
    }
    EXPECT_TRUE(crowd.wait_closed_by_server(1)) << c.name << ": the crowd lost places, and came back";
    EXPECT_TRUE(helper->wait_for_stderr(child_lines(kDisplaced + "\n"))) << c.name;

    crowd.stop();
    const std::size_t connections = crowd.opened() + tries_closed;
    ASSERT_TRUE(kx_test::eventually([&] { return endings_logged(helper->err()) >= connections; }))
        << c.name << ": " << connections << " connections closed by either side\n" << helper->err();
    EXPECT_EQ(endings_logged(helper->err()), connections) << c.name << "\n" << helper->err();
    // Every place the crowd held is free once its last connection's line is
    // written.
    EXPECT_EQ(kx_test::exchange(copy.socket(), signed_body("op-after-crowd")), refused) << c.name;
  }
}

// Another local account's crowd, idle or trickling, holds more connections
// than the helper has places and comes back as it is closed: a signed client
// of this account is answered every time, at its first attempt, since its
// caller is seated in place of the crowd's and the crowd's excess is closed
// rather than left queued ahead of it, also before this account first calls.
TEST(HelperHostileLoad, AnotherAccountsCrowdNeverQueuesThisAccountsCaller) {
  KX_SKIP_ON_WINDOWS("the second account is made by dropping a forked child's privileges");
#ifndef _WIN32
  if (::geteuid() != 0) GTEST_SKIP() << "becoming another account needs root";
  const std::string refused = R"({"ok":false,"message":"refused: 'lsass' is a system-critical service","change":null})";
  for (const auto kind : {kx_test::ReturningCrowd::Kind::idle, kx_test::ReturningCrowd::Kind::trickle_fast}) {
    const bool idle = kind == kx_test::ReturningCrowd::Kind::idle;
    HelperCopy copy;
    const auto cloud = kx_test::CloudKey::fresh();
    auto helper = copy.start({"console", cloud.public_hex()});
    ASSERT_TRUE(helper->wait_listening()) << helper->err();

    kx_test::AccountCrowd crowd(copy.socket(), 1100, kind);
    ASSERT_TRUE(crowd.wait_all_opened()) << (idle ? "idle" : "trickling");
    for (int i = 0; i < 8; ++i) {
      const std::string body = kx_test::request_body(cloud.sign(
          "op-account-" + std::to_string(i), elevation::ServiceControl{"lsass", elevation::ServiceControlAction::Stop}));
      std::optional<std::string> answer;
      try {
        answer = kx_test::exchange(copy.socket(), body);
      } catch (const std::system_error& e) {
        ADD_FAILURE() << "closed before the request went out: " << e.what();
      }
      EXPECT_EQ(answer, refused) << (idle ? "idle" : "trickling") << ", try " << i;
    }
    EXPECT_TRUE(crowd.wait_closed_by_server(1)) << "the crowd lost places, and came back";
    // The crowd came while this account had never called: its excess was
    // turned away from the first, and none of its newcomers waited in the
    // helper, where it would have kept the system's queue, this caller's
    // first call in it, waiting behind it.
    EXPECT_TRUE(kx_test::eventually([&] { return turned_away_logged(helper->err(), kx_test::kNobody) > 0; }))
        << helper->err();
    EXPECT_EQ(kx_test::log_count(helper->err(), "elev newcomers waited").count, 0u) << helper->err();
  }
#endif
}

// A client that asks for a large answer and never reads it: the answer's
// deadline closes its connection with the answer cut short, and logs it.
TEST(HelperHostileLoad, AClientThatNeverReadsItsAnswerIsClosedAtTheAnswersDeadline) {
  HelperCopy copy;
  auto helper = copy.start({"console", kx_test::CloudKey::fresh().public_hex()});
  ASSERT_TRUE(helper->wait_listening()) << helper->err();

  // A JSON string where a request belongs: the answer quotes it, each
  // backslash and quote escaped again, so it is about twice the request's
  // 64 KiB, more than a pipe holds.
  std::string body = "\"";
  while (body.size() + 3 <= 65536) body += "\\\"";
  body += "\"";
  kx_test::PipeClient sleeper(copy.socket());
  sleeper.send_frame(body);
  ASSERT_TRUE(helper->wait_for_stderr(child_lines("elev request failed: answer timed out\n"))) << helper->err();
  const std::string got = sleeper.read_to_end();
  ASSERT_GE(got.size(), 4u);
  const std::size_t announced = common::frame_length(got);
  EXPECT_GT(announced, 2 * body.size());
  EXPECT_LT(got.size(), 4 + announced) << "cut short";
  EXPECT_TRUE(answers_normally(copy.socket()));
}

TEST(HelperHostileLoad, AServiceStopUnderLoadRemovesThePipe) {
  HelperCopy copy;
#ifdef _WIN32
  kx_test::scm::RemovedAtEnd no_service_left;
  auto service = kx_test::scm::install_and_start(copy, {kx_test::CloudKey::fresh().public_hex()});
  ASSERT_TRUE(service);
  kx_test::WatchedProcess process(service->status().dwProcessId);
  Crowd crowd(copy.socket());
  crowd.connect(200, kx_test::frame_header(10));
  ASSERT_TRUE(answers_normally(copy.socket()));
  ASSERT_TRUE(service->stop()) << GetLastError();
  EXPECT_EQ(process.exit_code(), std::optional<DWORD>(0));
  EXPECT_TRUE(service->wait_for(SERVICE_STOPPED));
  EXPECT_EQ(service->status().dwWin32ExitCode, 0u);
  EXPECT_FALSE(kx_test::pipe_present(copy.socket()));
#else
  ASSERT_EQ(copy.run({"install", kx_test::CloudKey::fresh().public_hex()}).exit_code, 0);
  auto service = copy.start({});
  ASSERT_TRUE(service->wait_listening()) << service->err();
  Crowd crowd(copy.socket());
  crowd.connect(200, kx_test::frame_header(10));
  ASSERT_TRUE(answers_normally(copy.socket()));
  service->signal("TERM");
  EXPECT_EQ(service->wait(), 0) << service->err();
  EXPECT_FALSE(kx_test::pipe_present(copy.socket()));
#endif
}

}  // namespace
