// The listener and the connection handling, through a real loopback socket:
// the exact answer head, the limits, the deadline, and the stop flag.
#include <algorithm>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <system_error>

#include "agent-core/bridge_request.h"
#include "bridge_fixture.h"
#include "common/log.h"
#include "eventually.h"
#include "local_bridge/limits.h"
#include "stalled_bodies.h"
#include "platform/os_error.h"
#include "processor_affinity.h"
#include "test_platform.h"

namespace agent_core::bridge_test {
namespace {

using namespace std::chrono_literals;

TEST_F(BridgeTest, AnswerHeadIsExactlyTheBridgeLines) {
  start_bridge();
  const Reply options = exchange("OPTIONS /anything HTTP/1.1\r\n\r\n");
  EXPECT_EQ(options.raw,
            "HTTP/1.1 204 No Content\r\n"
            "Content-Type: application/json\r\n"
            "Access-Control-Allow-Origin: *\r\n"
            "Access-Control-Allow-Methods: GET,POST,OPTIONS\r\n"
            "Access-Control-Allow-Headers: Content-Type\r\n"
            "Content-Length: 0\r\n"
            "Connection: close\r\n\r\n");

  const Reply missing = exchange("GET /nothing HTTP/1.1\r\n\r\n");
  EXPECT_EQ(missing.head.substr(0, missing.head.find("\r\n")), "HTTP/1.1 404 Not Found");
  EXPECT_NE(missing.head.find("\r\nContent-Length: " + std::to_string(missing.body.size()) + "\r\n"),
            std::string::npos);
  EXPECT_EQ(common::json::write(missing.json()), missing.body);  // compact, keys in byte order
}

TEST(BridgeResponse, ReasonPhrases) {
  const std::vector<std::pair<std::uint16_t, std::string>> cases = {
      {200, "OK"},           {204, "No Content"},      {400, "Bad Request"}, {401, "Unauthorized"},
      {404, "Not Found"},    {408, "Request Timeout"}, {409, "Conflict"},    {413, "Payload Too Large"},
      {500, "OK"},           {302, "OK"},
  };
  for (const auto& [status, phrase] : cases) {
    const std::string text = bridge_response_text(status, common::json::Value(common::json::Object{{"a", 1}}));
    EXPECT_EQ(text.substr(0, text.find("\r\n")), "HTTP/1.1 " + std::to_string(status) + " " + phrase);
  }
  // 204 never carries a body, whatever the value.
  const std::string no_content = bridge_response_text(204, common::json::Value(common::json::Object{{"a", 1}}));
  EXPECT_TRUE(no_content.ends_with("Content-Length: 0\r\nConnection: close\r\n\r\n"));
}

TEST_F(BridgeTest, LaxRequestFormsReachTheRouter) {
  start_bridge();
  // Header name in capitals with blanks around the colon; first length wins.
  const std::string body = std::string("{\"token\":\"") + kToken + "\",\"op\":\"list_windows\"}";
  const Reply loose = exchange("POST   /run-op\r\n  CONTENT-LENGTH :  " + std::to_string(body.size()) +
                               "  \r\ncontent-length: 1\r\n\r\n" + body);
  EXPECT_EQ(loose.status, 200);
  EXPECT_EQ(member(loose.json(), "ok"), common::json::Value(true));

  // A negative length counts as 0: the body is ignored, so the token is missing.
  EXPECT_EQ(exchange("POST /run-op\r\nContent-Length: -1\r\n\r\n" + body).status, 401);

  // A short body at the end of the stream is routed as it is.
  Client shorter(port_);
  shorter.send("POST /run-op\r\nContent-Length: " + std::to_string(body.size() + 10) + "\r\n\r\n" + body);
  shorter.half_close();
  EXPECT_EQ(shorter.reply().status, 200);

  // Bytes after the declared body (a second request) are dropped, and the
  // answer still arrives whole.
  const Reply pipelined = exchange(post_text("/run-op", body) + "GET /status HTTP/1.1\r\n\r\n");
  EXPECT_EQ(pipelined.status, 200);
  EXPECT_EQ(member(member(pipelined.json(), "context"), "windowList"), common::json::Value("OUTPUT"));
}

TEST_F(BridgeTest, DeclaredBodyOverTheLimitIsAnswered413EvenWhileTheClientKeepsSending) {
  start_bridge();
  const std::size_t size = 3 * 1024 * 1024;
  Client c(port_);
  std::thread writer([&] {
    try {
      c.send("POST /run-op HTTP/1.1\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n");
      c.send(std::string(size, 'x'));
      c.half_close();
    } catch (const std::exception&) {
    }
  });
  const Reply reply = c.reply();
  writer.join();
  EXPECT_EQ(reply.status, 413);
  EXPECT_EQ(reply.body, R"({"error":"request body too large"})");

  // 2,097,152 itself is read and routed.
  const std::string big(2097152 - 2, ' ');
  EXPECT_EQ(exchange("POST /nothing\r\nContent-Length: 2097152\r\n\r\n{" + big + "}").status, 401);
}

TEST_F(BridgeTest, HeadOverTheCapEndsWithoutAnAnswer) {
  start_bridge();
  const std::string start = "GET /status HTTP/1.1\r\nX-Pad: ";
  {
    Client c(port_);
    c.send(start + std::string(70000, 'a'));
    EXPECT_EQ(c.read_all(), "");
  }
  // Exactly 65,536 bytes of head, then the blank line: still read.
  const std::string head = start + std::string(kBridgeMaxHeadBytes - start.size(), 'a');
  EXPECT_EQ(exchange(head + "\r\n\r\n").status, 200);
}

TEST_F(BridgeTest, ClientThatClosesWithoutSendingGetsNothing) {
  start_bridge();
  Client c(port_);
  c.half_close();
  EXPECT_EQ(c.read_all(), "");
}

TEST_F(BridgeTest, RequestNotReadWithinTheDeadlineIsAnswered408) {
  start_bridge();
  Client idle(port_);
  Client partial(port_);
  partial.send("POST /run-op HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"tok");
  const auto started = std::chrono::steady_clock::now();
  const Reply a = idle.reply();
  const Reply b = partial.reply();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 4s);
  for (const Reply& r : {a, b}) {
    EXPECT_EQ(r.head.substr(0, r.head.find("\r\n")), "HTTP/1.1 408 Request Timeout");
    EXPECT_EQ(r.body, R"({"error":"request timed out"})");
  }
}

TEST_F(BridgeTest, SixtyFifthConnectionWaitsForAPlaceWhileEveryRequestIsInProgress) {
  hold_operations();
  start_bridge();
  auto held = hold_every_place();
  ASSERT_FALSE(HasFailure());

  // Neither refused nor displaced: answered once a place frees. They come
  // from every processor, so each listener meets some (and each may have
  // seen a free place before the last one was taken).
  auto later = connect_from_every_processor("GET /status HTTP/1.1\r\n\r\n");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(executor_->count(), 64u);
  let_operations_finish();
  for (auto& c : held) EXPECT_EQ(c->reply().status, 200);
  for (auto& c : later) EXPECT_EQ(c->reply().status, 200);
  EXPECT_EQ(exchange("GET /status HTTP/1.1\r\n\r\n").status, 200);
}

TEST_F(BridgeTest, StopFlagClosesTheListenerAndLogs) {
  std::vector<std::string> lines;
  std::mutex lines_mutex;
  common::log::set_colour(false);
  common::log::set_sink_for_testing([&](const std::string& line) {
    std::lock_guard lock(lines_mutex);
    lines.push_back(line);
  });
  token_env_.emplace("KX_DESKTOP_AGENT_TOKEN", "   ");
  start_bridge();
  stop_->store(true);
  ASSERT_EQ(served_.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(served_.get().ok());
  EXPECT_THROW(Client late(port_), std::system_error);
  common::log::set_sink_for_testing({});

  std::lock_guard lock(lines_mutex);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" WARN agent_core::local_bridge: local desktop-agent bridge: no paired extension token "
                          "\u2014 POST operations are disabled until the pinned extension pairs this Windows user"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find(" INFO agent_core::local_bridge: local desktop-agent bridge on http://127.0.0.1:" +
                          std::to_string(port_) + " (plugin\u2194CU escalation)"),
            std::string::npos)
      << lines[1];
}

TEST_F(BridgeTest, EveryIoThreadServesConnections) {
  io_threads_ = 4;
  start_bridge();
  // Each thread listens on the port and takes the connections of the
  // processors numbered after it; where the system cannot spread a port's
  // connections, one listener hands them round the threads.
  const std::vector<int> cpus = kx_test::allowed_processors();
  std::set<int> listeners;
  for (const int cpu : cpus) {
    listeners.insert(cpu % 4);
    kx_test::on_processor(cpu, [&] {
      for (int i = 0; i < 2; ++i) EXPECT_EQ(exchange("GET /status HTTP/1.1\r\n\r\n").status, 200) << cpu;
    });
  }
#ifdef _WIN32
  const std::size_t reached = std::min<std::size_t>(io_threads_, 2 * cpus.size());
#else
  const std::size_t reached = listeners.size();
#endif
  EXPECT_EQ(serving_threads_->count(), reached);
}

TEST_F(BridgeTest, StopEndsEveryListenerWhileRequestsInProgressAreStillAnswered) {
  io_threads_ = 4;
  hold_operations();
  start_bridge();
  auto held = hold_every_place();
  ASSERT_FALSE(HasFailure());
  // Every place is taken: these wait, held by a listener or in the system's
  // queue, when the flag is set.
  auto waiting = connect_from_every_processor("GET /status HTTP/1.1\r\n\r\n");
  stop_->store(true);
  ASSERT_EQ(served_.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(served_.get().ok());
  // Each listener had its share of the port: were any still open, callers
  // on some processor would reach it.
  for (const int cpu : kx_test::allowed_processors()) {
    kx_test::on_processor(cpu, [&] { EXPECT_THROW(Client late(port_), std::system_error) << cpu; });
  }
  let_operations_finish();
  for (auto& c : held) EXPECT_EQ(c->reply().status, 200);
  for (auto& c : waiting) EXPECT_EQ(c->reply().raw, "");
  EXPECT_EQ(executor_->count(), 64u);
}

// A connection whose end is told apart: a clean end of stream, or a reset.
struct RawConnection {
  explicit RawConnection(std::uint16_t port) : socket(io) {
    socket.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
  }
  void send(std::string_view bytes) { asio::write(socket, asio::buffer(bytes)); }
  // Reads until the answer announced by its Content-Length is in.
  std::string read_answer() {
    std::string out;
    char buf[4096];
    for (;;) {
      const std::size_t end = out.find("\r\n\r\n");
      if (end != std::string::npos) {
        const std::size_t at = out.find("Content-Length: ");
        const std::size_t length = std::stoul(out.substr(at + 16));
        if (out.size() >= end + 4 + length) return out;
      }
      std::error_code ec;
      const std::size_t n = socket.read_some(asio::buffer(buf), ec);
      out.append(buf, n);
      if (ec) return out;
    }
  }
  // Whatever follows, and how the stream ended.
  std::error_code read_to_end(std::string& rest) {
    char buf[4096];
    for (;;) {
      std::error_code ec;
      const std::size_t n = socket.read_some(asio::buffer(buf), ec);
      rest.append(buf, n);
      if (ec) return ec;
    }
  }
  asio::io_context io;
  asio::ip::tcp::socket socket;
};

void capture_log(std::mutex& m, std::vector<std::string>& lines) {
  common::log::set_colour(false);
  common::log::set_sink_for_testing([&](const std::string& line) {
    std::lock_guard lock(m);
    lines.push_back(line);
  });
}

std::size_t count_containing(std::mutex& m, const std::vector<std::string>& lines, std::string_view text) {
  std::lock_guard lock(m);
  std::size_t n = 0;
  for (const auto& line : lines) n += line.find(text) != std::string::npos;
  return n;
}

constexpr std::string_view kDisplacedWarning =
    " WARN agent_core::local_bridge: local bridge closed the connection gone longest without progress: 64 "
    "connections at once";

// A connection in every place, none of them sending anything. They come once
// the start's own status request has left its place, which would otherwise
// free for a newcomer, and are back when every place is theirs.
template <class Seated>
std::vector<std::unique_ptr<Client>> fill_with_idle(std::uint16_t port, Seated seated) {
  std::vector<std::unique_ptr<Client>> idle;
  if (!kx_test::eventually([&] { return seated() == 0; })) ADD_FAILURE() << "the start's request kept its place";
  for (std::size_t i = 0; i < kPlaces; ++i) idle.push_back(std::make_unique<Client>(port));
  if (!kx_test::eventually([&] { return seated() == kPlaces; })) ADD_FAILURE() << "the idle did not take every place";
  return idle;
}

TEST_F(BridgeTest, IdleConnectionsGiveWayToACallerThatSendsItsRequest) {
  std::mutex m;
  std::vector<std::string> lines;
  capture_log(m, lines);
  start_bridge();
  // Every place is taken by a connection that sends nothing (one of them a
  // part of a head), so each prompt caller displaces the one waiting longest.
  std::vector<std::unique_ptr<Client>> idle = fill_with_idle(port_, [this] { return seated(); });
  idle[1]->send("GET /status HTTP/1.1\r\nHost: x");
  const Reply first = exchange("GET /status HTTP/1.1\r\n\r\n");
  EXPECT_EQ(first.status, 200) << first.raw;
  // Taken again, and displaced again.
  idle.push_back(std::make_unique<Client>(port_));
  const Reply second = post_with_token("/run-op", R"("op":"list_windows")");
  EXPECT_EQ(second.status, 200) << second.raw;
  common::log::set_sink_for_testing({});
  EXPECT_GE(count_containing(m, lines, kDisplacedWarning), 1u);
  // At least two were closed without a byte, as refused ones are (a third
  // when the first caller's connection had not yet seen its close as the
  // second came); the rest still waited, and were answered when their
  // deadline passed.
  int closed = 0;
  int timed_out = 0;
  for (auto& c : idle) {
    const Reply r = c->reply();
    closed += r.raw.empty();
    timed_out += r.status == 408;
  }
  EXPECT_GE(closed, 2);
  EXPECT_LE(closed, 3);
  EXPECT_EQ(closed + timed_out, 65);
}

TEST_F(BridgeTest, BodiesThatStallGiveWayOnceTheyHaveStalledASecond) {
  start_bridge();
  std::vector<std::unique_ptr<Client>> stalled;
  for (int i = 0; i < 64; ++i) {
    stalled.push_back(std::make_unique<Client>(port_));
    stalled.back()->send(post_text("/run-op", std::string(100, ' ')).substr(0, 80));
  }
  // The prompt caller must come once a body has had its grace (a stall of a
  // second is far past it), and before the stalled ones meet their read
  // deadline: halfway leaves a busy machine the most room on both sides.
  static_assert(2500ms < kBridgeReadDeadline);
  std::this_thread::sleep_for(2500ms);
  const Reply prompt = exchange("GET /status HTTP/1.1\r\n\r\n");
  EXPECT_EQ(prompt.status, 200) << prompt.raw;
  // One stalled body was closed unanswered; the others meet their deadline.
  int closed = 0;
  int timed_out = 0;
  for (auto& c : stalled) {
    const Reply r = c->reply();
    closed += r.raw.empty();
    timed_out += r.status == 408;
  }
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(timed_out, 63);
}

TEST_F(BridgeTest, BytesLeftAfterABodyReadInFullGetALingeringClose) {
  start_bridge();
  const std::string unauthorized = exchange(post_text("/run-op", "{}")).raw;
  const std::string body(6000, ' ');
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"a body longer than its length", post_text("/run-op", "{}" + body) + std::string(32768, 'x')},
      {"a request pipelined after the body", post_text("/run-op", body + "{}") + "GET /status HTTP/1.1\r\n\r\n"},
      {"nothing but the request", post_text("/run-op", "{}")},
  };
  for (const Case& c : cases) {
    RawConnection connection(port_);
    connection.send(c.bytes);
    EXPECT_EQ(connection.read_answer(), unauthorized) << c.what;
    // The bridge has stopped sending and still reads: more bytes are taken,
    // and the end is a clean one once this side is done.
    connection.send(std::string(1000, 'y'));
    connection.socket.shutdown(asio::ip::tcp::socket::shutdown_send);
    std::string rest;
    EXPECT_EQ(connection.read_to_end(rest), asio::error::eof) << c.what;
    EXPECT_EQ(rest, "") << c.what;
  }
}

TEST_F(BridgeTest, LargeBodiesGetTheirExactAnswersWhateverTheirForm) {
  start_bridge();
  const std::string origin = std::string("Origin: chrome-extension://") + kExtensionId + "\r\n";
  // Each answer is the one a small body of the same kind gets.
  const std::string no_token = exchange(post_text("/run-op", "{}")).raw;
  const std::string untrusted = exchange(post_text("/pair", "{}")).raw;
  const std::string pairing_no_token = exchange(post_text("/pair", "{}", origin)).raw;
  const std::string pairing_bad_token = exchange(post_text("/pair", R"({"token":"x"})", origin)).raw;
  auto error_text = [&](std::uint16_t status, std::string_view text) {
    const std::string* known[] = {&no_token, &untrusted, &pairing_no_token, &pairing_bad_token};
    for (const std::string* answer : known) {
      if (answer->rfind("HTTP/1.1 " + std::to_string(status), 0) == 0 && answer->find(text) != std::string::npos) {
        return *answer;
      }
    }
    return std::string("no such answer");
  };
  const std::string zeros = "[" + std::string(1048575, '0') + "]";
  std::string zero_list = "[0";
  while (zero_list.size() < 2000000) zero_list += ",0";
  zero_list += "]";
  const std::string padding(2000000, 'p');
  struct Case {
    const char* what;
    std::string request;
    std::string answer;  // empty: only the status is checked
    std::uint16_t status;
  } cases[] = {
      {"list without a token", post_text("/run-op", zero_list), error_text(401, "desktop agent token missing or invalid"), 401},
      {"object without a token", post_text("/run-op", "{\"x\":" + zero_list + "}"),
       error_text(401, "desktop agent token missing or invalid"), 401},
      {"wrong token at the end", post_text("/installer-cu", "{\"x\":" + zero_list + ",\"token\":\"nope\"}"),
       error_text(401, "desktop agent token missing or invalid"), 401},
      {"unreadable after the token", post_text("/run-op", std::string("{\"token\":\"") + kToken + "\",\"x\":" + zeros),
       error_text(401, "desktop agent token missing or invalid"), 401},
      {"status with a body", "GET /status HTTP/1.1\r\nContent-Length: 2097152\r\n\r\n" + std::string(2097152, '{'), "",
       200},
      {"pairing, untrusted origin", post_text("/pair", "{\"x\":" + zero_list + "}"),
       error_text(401, "pairing refused: untrusted browser origin"), 401},
      {"pairing without a token", post_text("/pair", "{\"x\":" + zero_list + "}", origin),
       error_text(400, "pairing requires a token"), 400},
      {"pairing with a long token", post_text("/pair", "{\"token\":\"" + padding + "\"}", origin),
       error_text(400, "pairing token must be 24 random bytes encoded as hex"), 400},
      {"the token holder's large body", post_text("/run-op", std::string("{\"op\":\"list_windows\",\"pad\":\"") + padding +
                                                                 "\",\"token\":\"" + kToken + "\"}"),
       "", 200},
  };
  for (const Case& c : cases) {
    const Reply reply = exchange(c.request);
    EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.raw.substr(0, 300);
    if (!c.answer.empty()) {
      EXPECT_EQ(reply.raw, c.answer) << c.what;
    }
  }
  EXPECT_EQ(executor_->count(), 1u);

  // More large bodies at once than the bridge holds: each waits its turn and
  // still gets its exact answer.
  const std::string object = post_text("/run-op", "{\"x\":\"" + padding + "\"}");
  std::vector<std::thread> senders;
  std::atomic<int> exact{0};
  for (int i = 0; i < 24; ++i) {
    senders.emplace_back([&] {
      if (exchange(object).raw == error_text(401, "desktop agent token missing or invalid")) ++exact;
    });
  }
  for (auto& t : senders) t.join();
  EXPECT_EQ(exact.load(), 24);
}

using kx_test::eventually;

// A crowd that never reads what follows its answers keeps every place
// lingering, and comes back as soon as each lingering ends: once no request
// in progress can be displaced, the one lingering longest is closed for the
// newcomer, its answer already written whole. The crowd and the caller are of
// one account, which holds every place: a newcomer that finds every place
// still within its linger grace is turned away, closed before any answer, so
// the caller asks again as such a caller must.
TEST_F(BridgeTest, ConnectionsLingeringAfterTheirAnswerGiveWayToNewcomers) {
  std::mutex m;
  std::vector<std::string> lines;
  capture_log(m, lines);
  start_bridge();
  const Reply expected = exchange("GET /status HTTP/1.1\r\n\r\n");
  ASSERT_EQ(expected.status, 200) << expected.raw;
  std::atomic<bool> done{false};
  std::atomic<int> exact{0};
  std::atomic<int> answers{0};
  std::vector<std::thread> crowd;
  for (int i = 0; i < 96; ++i) {
    crowd.emplace_back([&] {
      while (!done) {
        RawConnection c(port_);
        c.send("GET /status HTTP/1.1\r\n\r\nEXTRA-BYTES");
        const std::string answer = c.read_answer();
        if (!answer.empty()) {
          ++answers;
          exact += answer == expected.raw;
        }
        // Holds the connection until the bridge has closed it: a byte sent
        // after that is met by a reset.
        std::error_code ec;
        while (!done && !ec) {
          asio::write(c.socket, asio::buffer("x", 1), ec);
          std::this_thread::sleep_for(20ms);
        }
      }
    });
  }
  EXPECT_TRUE(eventually([&] { return count_containing(m, lines, kDisplacedWarning) > 0; }));
  EXPECT_TRUE(eventually([&] {
    try {
      return exchange("GET /status HTTP/1.1\r\n\r\n").status == 200;
    } catch (const std::system_error&) {
      return false;  // turned away before its request went out
    }
  }));
  done = true;
  for (auto& t : crowd) t.join();
  common::log::set_sink_for_testing({});
  // Every answer, of those closed early too, arrived whole: a connection is
  // closed with nothing or with its whole answer.
  EXPECT_GT(answers.load(), 0);
  EXPECT_EQ(exact.load(), answers.load());
}

// A crowd that keeps freeing places and taking them again: every
// displacement has its line (the log queue folds them into one a second with
// their count), however many come in a burst.
TEST_F(BridgeTest, EveryDisplacementHasItsLine) {
  std::mutex m;
  std::vector<std::string> lines;
  capture_log(m, lines);
  start_bridge();
  std::vector<std::unique_ptr<Client>> idle = fill_with_idle(port_, [this] { return seated(); });
  for (int round = 0; round < 40; ++round) {
    // Displaces the connection waiting longest, then frees its place for
    // another that takes it (displacing one more when it comes first).
    const Reply prompt = exchange("GET /status HTTP/1.1\r\n\r\n");
    EXPECT_EQ(prompt.status, 200) << prompt.raw;
    idle.push_back(std::make_unique<Client>(port_));
  }
  // 104 idle for 64 places: the displaced were closed without a byte, the
  // rest are answered 408 at their deadline.
  std::size_t displaced = 0;
  for (auto& c : idle) displaced += c->reply().raw.empty();
  common::log::set_sink_for_testing({});
  EXPECT_GE(displaced, 40u);
  EXPECT_EQ(count_containing(m, lines, kDisplacedWarning), displaced);
}

// Every place holds a request being served: each newcomer waits, neither
// refused nor displaced, and once seated has its line with how long it waited.
TEST_F(BridgeTest, EveryNewcomerThatWaitedForAPlaceHasItsLine) {
  std::mutex m;
  std::vector<std::string> lines;
  capture_log(m, lines);
  hold_operations();
  start_bridge();
  auto held = hold_every_place();
  ASSERT_FALSE(HasFailure());
  auto later = connect_from_every_processor("GET /status HTTP/1.1\r\n\r\n");
  let_operations_finish();
  for (auto& c : held) EXPECT_EQ(c->reply().status, 200);
  for (auto& c : later) EXPECT_EQ(c->reply().status, 200);
  common::log::set_sink_for_testing({});
  static const std::regex waited(
      R"( WARN agent_core::local_bridge: local bridge newcomers waited for a place: held back for up to \d+ ms$)");
  std::lock_guard lock(m);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return std::regex_search(l, waited); }),
            static_cast<std::ptrdiff_t>(later.size()));
}

// Large bodies past their allowance that stop coming, or go on a byte every
// 400 ms, hold every bit of body room while more wait for it: at their pace
// none could arrive before its deadline, so once one has held its room for
// the grace while others wait, it gives its room up and ends unanswered, and
// the token holder's large request, sent whole, is read and answered without
// waiting for their deadlines.
// Enough bodies stopped past their allowance that some still wait for room
// a few rounds of holders giving it up later: a test sees them waiting
// however slowly it looks.
constexpr std::size_t kStalledBodies = 6 * kBridgeBodyBudget / kBridgeMaxBodyBytes;

TEST_F(BridgeTest, BodiesThatStopComingGiveTheirRoomUpToThoseThatWait) {
  start_bridge();
  const struct {
    const char* what;
    std::chrono::milliseconds every;  // 0: nothing more
  } cases[] = {{"stopped", 0ms}, {"a byte every 400 ms", 400ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::unique_ptr<Client>> stalled;
    while (stalled.size() < kStalledBodies) {
      stalled.push_back(std::make_unique<Client>(port_));
      stalled.back()->send(kx_test::stalled_large_body());
    }
#ifdef __linux__
    ASSERT_TRUE(eventually([&] { return kx_test::waiting_for_room(port_) > 0; }));
#endif
    {
      std::optional<TrickleTo> trickle;
      if (c.every.count() > 0) trickle.emplace(stalled, 'a', c.every);
      const Reply holder =
          post_with_token("/run-op", "\"op\":\"list_windows\",\"pad\":\"" + std::string(100 * 1024, 'p') + "\"");
      EXPECT_EQ(holder.status, 200) << holder.raw.substr(0, 300);
      // Trickling to the end: none of them ever stops.
      if (trickle) {
        EXPECT_TRUE(eventually([&] { return trickle->all_ended(); }));
      }
    }
    // Those that gave their room up were closed without a byte; the others
    // got room in turn and met their deadline.
    const Ends ends = ends_of(stalled);
    EXPECT_GE(ends.closed, 1);
    EXPECT_EQ(ends.closed + ends.timed_out, static_cast<int>(stalled.size()));
  }
  EXPECT_EQ(executor_->count(), 2u);
}

TEST_F(BridgeTest, ConnectionsStillReadingEndUnansweredWhenTheBridgeStops) {
  io_threads_ = 4;
  start_bridge();
  // On every listener: large bodies that hold room, more that wait for it,
  // and heads still incomplete.
  std::vector<std::unique_ptr<Client>> reading;
  while (reading.size() < kStalledBodies) {
    for (auto& c : connect_from_every_processor(kx_test::stalled_large_body())) reading.push_back(std::move(c));
  }
  for (auto& c : connect_from_every_processor("GET /status HTTP/1.1\r\nHost: x")) reading.push_back(std::move(c));
#ifdef __linux__
  ASSERT_TRUE(eventually([&] { return kx_test::waiting_for_room(port_) > 0; }));
#endif
  stop_->store(true);
  ASSERT_EQ(served_.wait_for(30s), std::future_status::ready);
  // Nothing is read any more, so nothing of theirs will be answered: each
  // ends at once, without a byte.
  for (auto& c : reading) EXPECT_EQ(c->read_all(), "");
  // Their waits and reservations end before the threads that served them.
  runtime_.reset();
}

// An operation still running when the runtime ends gets its answer written
// before the runtime's threads go.
TEST_F(BridgeTest, AnOperationInProgressWhenTheRuntimeEndsIsStillAnswered) {
  hold_operations();
  start_bridge();
  Client caller(port_);
  caller.send(post_text("/run-op", std::string("{\"token\":\"") + kToken + "\",\"op\":\"list_windows\"}"));
  ASSERT_TRUE(eventually([&] { return executor_->count() == 1; }));
  stop_->store(true);
  ASSERT_EQ(served_.wait_for(30s), std::future_status::ready);
  std::thread ending([this] { runtime_.reset(); });
  // Gives the end a moment to start, so a runtime that dropped the answer
  // would have; the answer does not depend on it.
  std::this_thread::sleep_for(200ms);
  let_operations_finish();
  const Reply reply = caller.reply();
  ending.join();
  EXPECT_EQ(reply.status, 200) << reply.raw;
  EXPECT_EQ(member(reply.json(), "ok"), common::json::Value(true));
}

// The system's own text for a port that is taken: the message of the
// Winsock error (a Windows without one, such as Wine, says "Unknown error")
// or of the errno value.
#ifdef _WIN32
const std::string kAddressInUse = platform::os_error_text(std::error_code(10048, std::system_category()));
#else
const std::string kAddressInUse = "Address already in use (os error 98)";
#endif

TEST_F(BridgeTest, FailedBindIsReportedToTheCaller) {
  auto port = platform::free_loopback_port();
  ASSERT_TRUE(port.ok());
  asio::io_context io;
  asio::ip::tcp::acceptor taken(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), *port));
  kx_test::ScopedEnv bind("KX_LOCAL_BRIDGE_BIND", "127.0.0.1:" + std::to_string(*port));
  std::vector<std::string> lines;
  common::log::set_colour(false);
  common::log::set_sink_for_testing([&](const std::string& line) { lines.push_back(line); });
  BridgeRuntime runtime(1, 1);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto served = runtime.block_on(serve_local_bridge(stop, std::make_shared<BridgeHost>()));
  common::log::set_sink_for_testing({});
  ASSERT_FALSE(served.ok());
  EXPECT_EQ(served.error().text, "local desktop-agent bridge: bind 127.0.0.1:" + std::to_string(*port) + " failed");
#ifdef _WIN32
  if (!kx_test::under_wine()) {
    EXPECT_EQ(kAddressInUse.rfind("Unknown error", 0), std::string::npos) << kAddressInUse;
  }
#endif
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("WARN agent_core::local_bridge: local desktop-agent bridge: bind 127.0.0.1:" +
                          std::to_string(*port) + " failed (" + kAddressInUse + "); plugin\u2194CU escalation disabled"),
            std::string::npos)
      << lines[0];
  // The flag given is published all the same, for the installer-stop endpoint.
  signal_bridge_stop();
  EXPECT_TRUE(stop->load());
}

// Read by the same rule as the broker's check of its environment, so what
// passed that check is what the listener binds.
TEST(BridgeBind, LiteralLoopbackAddressesOnly) {
  struct Case {
    const char* text;
    const char* endpoint;
  } cases[] = {{"127.0.0.1:8080", "127.0.0.1:8080"},
               {"127.8.9.10:1", "127.8.9.10:1"},
               {"[::1]:8080", "[::1]:8080"},
               {"[0:0:0:0:0:0:0:1]:80", "[::1]:80"},
               {"[::1%2]:80", "[::1]:80"}};
  for (const Case& c : cases) {
    const auto endpoint = parse_bridge_bind(c.text);
    ASSERT_TRUE(endpoint.ok()) << c.text;
    std::ostringstream shown;
    shown << *endpoint;
    EXPECT_EQ(shown.str(), c.endpoint) << c.text;
  }
  for (const char* bad : {"", "localhost:80", "127.0.0.1", "::1:80", "[127.0.0.1]:80", "127.0.0.1:+80", "127.0.0.1:x",
                          "127.0.0.1:65536", "127.0.0.01:80", "[::1%x]:80"}) {
    EXPECT_FALSE(parse_bridge_bind(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace agent_core::bridge_test
