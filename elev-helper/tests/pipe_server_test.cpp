// The pipe server in-process, with handlers of the test's own, on pipes of
// their own names under the test program's stand-in machine.
#include "elev-helper/pipe_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <stdexcept>
#include <thread>

#include "elev-helper/runtime.h"
#include "elev-helper/service_host.h"
#include "account_crowd.h"
#include "elev_signing.h"
#include "eventually.h"
#include "pipe_client.h"
#include "pipe_crowd.h"
#include "platform/paths.h"

namespace elev {
namespace {

namespace fs = std::filesystem;
using kx_test::PipeClient;

// A server started with run_until_stopped on a runtime of its own.
class TestServer {
 public:
  TestServer(HandlerFactory factory, std::string key_hex, std::size_t threads = 2,
             std::chrono::milliseconds deadline = REQUEST_DEADLINE, std::size_t max_connections = kMaxConnections,
             std::chrono::milliseconds answer_deadline = ANSWER_DEADLINE) {
    std::random_device rd;
    name_ = "kx-test-" + std::to_string(rd());
    socket_ = kx_test::pipe_socket(platform::machine_dir(), name_);
    runtime_ = std::move(Runtime::build(threads)).value();
    PipeServerConfig config{std::move(factory), runtime_->serving(), runtime_->verbs(), R"(\\.\pipe\)" + name_,
                            deadline, max_connections, answer_deadline};
    thread_ = std::thread([this, config = std::move(config), key_hex = std::move(key_hex)]() mutable {
      result_ = runtime_->block_on(run_until_stopped(std::move(key_hex), std::move(config), stop_));
      ended_.set_value();
    });
  }
  ~TestServer() {
    stop_ = 1;
    if (thread_.joinable()) thread_.join();
  }

  // Waits until a client can connect; false once the server has ended.
  bool wait_listening() {
    bool connected = false;
    (void)kx_test::eventually([&] {
      try {
        PipeClient probe(socket_);
        connected = true;
      } catch (const std::system_error&) {
        // not listening yet
      }
      return connected || ended();
    });
    return connected;
  }

  // Waits until a whole exchange of `body` has been answered and the server
  // has closed it, which also leaves every place free. (A probe that only
  // connects could still hold a place when the test goes on: with several
  // serving threads, one may count it after another has served a later
  // client.) False once the server has ended.
  bool wait_answering(std::string_view body = "ready") {
    bool answered = false;
    (void)kx_test::eventually([&] {
      try {
        answered = kx_test::exchange_to_end(socket_, body).has_value();
      } catch (const std::system_error&) {
        // not listening yet
      }
      return answered || ended();
    });
    return answered;
  }

  // Waits until a client can no longer connect: the server accepts nothing
  // more.
  bool wait_closed() {
    return kx_test::eventually([&] {
      try {
        PipeClient probe(socket_);
      } catch (const std::system_error&) {
        return true;
      }
      return false;
    });
  }

  common::Status stop() {
    stop_ = 1;
    thread_.join();
    return *result_;
  }
  // The server's result when it ended on its own.
  common::Status result() {
    thread_.join();
    return *result_;
  }
  std::unique_ptr<Runtime> take_runtime() { return std::move(runtime_); }
  const fs::path& socket() const { return socket_; }

 private:
  bool ended() const { return ended_future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

  std::string name_;
  fs::path socket_;
  std::unique_ptr<Runtime> runtime_;
  std::atomic<std::uint8_t> stop_{0};
  std::optional<common::Status> result_;
  std::promise<void> ended_;
  std::shared_future<void> ended_future_ = ended_.get_future().share();
  std::thread thread_;
};

HandlerFactory fixed(RequestHandler handler) {
  return [handler](std::shared_ptr<const elevation::VerificationKey>) { return handler; };
}

std::string fresh_key() { return kx_test::CloudKey::fresh().public_hex(); }

// Answers with the body, but "block" runs a verb that says it has begun and
// waits until it is released, then answers "unblocked".
HandlerFactory echo_but_block(std::promise<void>& entered, std::shared_future<void> released) {
  return fixed([&entered, released](std::string_view body) -> Answer {
    if (body != "block") return std::string(body);
    return Answer::run([&entered, released] {
      entered.set_value();
      released.wait();
      return std::string("unblocked");
    }, "not started");
  });
}

TEST(PipeServer, HandsTheBodyOverExactlyAndFramesAReplyOfAnySize) {
  TestServer server(fixed([](std::string_view body) { return std::string(body) + std::string(200000, 'z'); }),
                    fresh_key());
  ASSERT_TRUE(server.wait_listening());
  std::string body;
  for (int i = 0; i < 65536; ++i) body += static_cast<char>(i * 7);  // every byte value, NUL included
  EXPECT_EQ(kx_test::exchange(server.socket(), body), body + std::string(200000, 'z'));
  EXPECT_TRUE(server.stop());
}

// A client that has read its whole answer may connect again at once: the
// place its answered connection held is free by then, even at the cap.
TEST(PipeServer, AnAnsweredClientsPlaceIsFreeWhenItSeesTheEnd) {
  TestServer server(fixed([](std::string_view body) { return std::string(body); }), fresh_key(), 4,
                    REQUEST_DEADLINE, 1);
  ASSERT_TRUE(server.wait_answering("first"));
  for (int i = 0; i < 300; ++i) ASSERT_EQ(kx_test::exchange_to_end(server.socket(), "again"), "again") << i;
  EXPECT_TRUE(server.stop());
}

TEST(PipeServer, BuildsOneHandlerPerStartFromTheDecodedKey) {
  auto key = kx_test::CloudKey::fresh();
  std::atomic<int> starts{0};
  std::array<std::uint8_t, 32> seen{};
  HandlerFactory factory = [&](std::shared_ptr<const elevation::VerificationKey> k) -> RequestHandler {
    ++starts;
    seen = k->bytes;
    auto calls = std::make_shared<std::atomic<int>>(0);
    return [calls](std::string_view) { return std::to_string(++*calls); };
  };
  for (int start = 0; start < 2; ++start) {
    TestServer server(factory, key.public_hex());
    ASSERT_TRUE(server.wait_listening());
    // The handler's state lasts for the start: the count goes on across connections.
    EXPECT_EQ(kx_test::exchange(server.socket(), "a"), "1");
    EXPECT_EQ(kx_test::exchange(server.socket(), "b"), "2");
    EXPECT_TRUE(server.stop());
  }
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(seen, key.pk);
}

TEST(PipeServer, KeyFailureEndsTheRunBeforeAnythingListens) {
  bool built = false;
  TestServer server([&](auto) { built = true; return RequestHandler(); }, "");
  auto r = server.result();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "public key must be 32 bytes");
  EXPECT_FALSE(built);
  EXPECT_FALSE(fs::exists(server.socket()));
}

// One serving thread and one verb thread: while a verb blocks, the thread
// that serves the pipe goes on accepting and answering, and a second verb
// waits for the verb thread.
TEST(PipeServer, AVerbThatBlocksLeavesItsServingThreadFree) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> verbs_running{0};
  std::atomic<int> most_at_once{0};
  TestServer server(fixed([&, released](std::string_view body) -> Answer {
                      if (body == "quick") return std::string("done quick");
                      return Answer::run([&, released, body = std::string(body)] {
                        most_at_once = std::max(most_at_once.load(), ++verbs_running);
                        released.wait();
                        --verbs_running;
                        return "done " + body;
                      }, "not started");
                    }),
                    fresh_key(), 1);
  ASSERT_TRUE(server.wait_listening());
  PipeClient slow(server.socket());
  slow.send_frame("wait");
  PipeClient queued(server.socket());
  queued.send_frame("next");
  EXPECT_EQ(kx_test::exchange(server.socket(), "quick"), "done quick");
  EXPECT_EQ(kx_test::exchange(server.socket(), "quick"), "done quick");
  release.set_value();
  EXPECT_EQ(slow.read_frame(), "done wait");
  EXPECT_EQ(queued.read_frame(), "done next");
  EXPECT_EQ(most_at_once, 1) << "as many verbs at once as verb threads";
  EXPECT_TRUE(server.stop());
}

TEST(PipeServer, AVerbThatThrowsClosesItsClientWithoutAnAnswerAndTheServerGoesOn) {
  TestServer server(fixed([](std::string_view) -> Answer {
                      return Answer::run([]() -> std::string { throw std::runtime_error("verb broke"); }, "not started");
                    }),
                    fresh_key(), 1);
  ASSERT_TRUE(server.wait_listening());
  PipeClient client(server.socket());
  client.send_frame("x");
  EXPECT_EQ(client.read_to_end(), "");
  EXPECT_EQ(kx_test::exchange(server.socket(), "again"), std::nullopt) << "and the server goes on";
  EXPECT_TRUE(server.stop());
}

TEST(PipeServer, TheDeadlineCoversReadingOnlyNotTheRunningVerb) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  TestServer server(fixed([&entered, released](std::string_view body) {
                      return Answer::run([&entered, released, body = std::string(body)] {
                        entered.set_value();
                        released.wait();
                        return "done " + body;
                      }, "not started");
                    }),
                    fresh_key(), 2, std::chrono::milliseconds(1000));
  ASSERT_TRUE(server.wait_listening());
  PipeClient silent(server.socket());
  silent.send(kx_test::frame_header(10));
  EXPECT_EQ(silent.read_to_end(), "") << "closed without an answer once its deadline passed";

  PipeClient busy(server.socket());
  busy.send_frame("slow");
  // Once the verb runs, time well past the deadline passes before it ends.
  entered.get_future().wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  release.set_value();
  EXPECT_EQ(busy.read_frame(), "done slow");
  EXPECT_TRUE(server.stop());
}

// A stop accepts nothing more, then ends in order before the run ends: the
// running verb finishes and is answered; the admitted request still waiting
// for the one verb thread gets its refusal, and its verb never runs; a client
// that has not sent its request is closed without an answer.
TEST(PipeServer, AStopAnswersTheRunningVerbRefusesTheUnstartedOneAndThenEnds) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> admitted{0};
  std::atomic<bool> second_ran{false};
  std::atomic<bool> finished{false};
  TestServer server(fixed([&, released](std::string_view body) -> Answer {
                      if (body == "ready") return std::string("ready");
                      ++admitted;
                      if (body == "second") {
                        return Answer::run([&] {
                          second_ran = true;
                          return std::string("ran");
                        }, "second refused");
                      }
                      return Answer::run([&, released] {
                        entered.set_value();
                        released.wait();
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // still busy when released
                        finished = true;
                        return std::string("late");
                      }, "not started");
                    }),
                    fresh_key(), 1);
  ASSERT_TRUE(server.wait_answering());
  PipeClient busy(server.socket());
  busy.send_frame("first");
  entered.get_future().wait();
  PipeClient queued(server.socket());
  queued.send_frame("second");
  ASSERT_TRUE(kx_test::eventually([&] { return admitted >= 2; }));
  ASSERT_EQ(admitted, 2);
  PipeClient silent(server.socket());

  auto stopped = std::async(std::launch::async, [&] { return server.stop(); });
  EXPECT_TRUE(server.wait_closed()) << "nothing is accepted while the verb still runs";
  EXPECT_EQ(silent.read_to_end(), "");
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the verb still runs";

  release.set_value();
  EXPECT_EQ(busy.read_frame(), "late");
  EXPECT_EQ(queued.read_frame(), "second refused");
  EXPECT_TRUE(stopped.get());
  EXPECT_TRUE(finished);
  EXPECT_FALSE(second_ran);
  EXPECT_FALSE(fs::exists(server.socket()));
}

// The answer to `body` from the first try the server seats, and the
// server's close after it. With every place held by this account (the
// test's connections are all one account's), a newcomer is turned away,
// unanswered, until a held place can give way; a try closed so is made again.
// nullopt when none was answered within the guard.
std::optional<std::string> answer_once_seated(const fs::path& socket, std::string_view body) {
  std::optional<std::string> answer;
  (void)kx_test::eventually([&] {
    try {
      answer = kx_test::exchange_to_end(socket, body);
    } catch (const std::system_error&) {
      // closed before its request went out
    }
    return answer.has_value();
  });
  return answer;
}

// Every place taken: a newcomer takes the place of the connection whose
// request has stopped coming, however much of it has come, once that one has
// gone its grace without a byte (before that, the newcomer of the same
// account is turned away and tries again). (Which of several goes first is
// the shared table's rule, checked there: on Windows the server may read the
// first one's bytes after the second has its place.)
TEST(PipeServer, ANewcomerDisplacesTheConnectionWaitingLongestForItsRequest) {
  struct Case {
    const char* name;
    std::string oldest_sent;
  };
  const Case cases[] = {
      {"nothing", ""},
      {"half a length", kx_test::frame_header(100).substr(0, 2)},
      {"all but the last byte", kx_test::frame_header(65536) + std::string(65535, 'x')},
  };
  for (const auto& c : cases) {
    // One serving thread: the connections are seated in the order they came.
    // The request's deadline is far beyond the tries' guard: only the
    // newcomer ends the oldest.
    TestServer server(fixed([](std::string_view body) { return std::string(body); }), fresh_key(), 1,
                      std::chrono::minutes(10), 1);
    ASSERT_TRUE(server.wait_answering()) << c.name;
    PipeClient oldest(server.socket());
    if (!c.oldest_sent.empty()) oldest.send(c.oldest_sent);
    EXPECT_EQ(answer_once_seated(server.socket(), "newcomer"), "newcomer") << c.name;
    EXPECT_EQ(oldest.read_to_end(), "") << c.name << ": closed without an answer";
    EXPECT_EQ(kx_test::exchange_to_end(server.socket(), "next"), "next") << c.name << ": and the place is free";
    EXPECT_TRUE(server.stop()) << c.name;
  }
}

// A connection whose request is complete keeps its place while its verb runs:
// a newcomer of the same account finds nothing that can give way and is
// closed at once, unanswered (its account holds its share, the one place);
// once the verb's answer has been given and its connection closed, the next
// newcomer is served.
TEST(PipeServer, ARequestThatIsCompleteKeepsItsPlace) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  TestServer server(echo_but_block(entered, released), fresh_key(), 1, REQUEST_DEADLINE, 1);
  ASSERT_TRUE(server.wait_answering());
  PipeClient blocked(server.socket());
  blocked.send_frame("block");
  entered.get_future().wait();
  PipeClient newcomer(server.socket());
  try {
    newcomer.send_frame("newcomer");
  } catch (const std::system_error&) {
    // closed before its request went out
  }
  EXPECT_EQ(newcomer.read_frame(), std::nullopt) << "turned away";
  release.set_value();
  EXPECT_EQ(blocked.read_frame(), "unblocked");
  EXPECT_EQ(blocked.read_to_end(), "");
  EXPECT_EQ(kx_test::exchange_to_end(server.socket(), "next"), "next");
  EXPECT_TRUE(server.stop());
}

// Places are shared among accounts. The one place serves a verb of another
// account ("nobody"), which cannot be displaced: that account's next caller
// is closed at once, unanswered, rather than kept waiting ahead of others;
// this account's caller, holding nothing, waits for the verb, and is
// answered. (With one account, its own next caller is closed so:
// ARequestThatIsCompleteKeepsItsPlace.)
TEST(PipeServer, AnotherAccountsExcessIsClosedAtOnceAndThisAccountsCallerWaits) {
#ifdef _WIN32
  GTEST_SKIP() << "the second account is made by dropping a forked child's privileges";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "becoming another account needs root";
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  TestServer server(echo_but_block(entered, released), fresh_key(), 1, REQUEST_DEADLINE, 1);
  ASSERT_TRUE(server.wait_answering());  // this account has called
  const fs::path socket = server.socket();
  auto ask = [socket](const char* body) {
    return [socket, body]() -> std::string {
      std::optional<PipeClient> client;
      try {
        client.emplace(socket);
      } catch (const std::system_error& e) {
        return std::string("could not connect: ") + e.what();
      }
      try {
        client->send_frame(body);
        return client->read_frame().value_or("closed unanswered");
      } catch (const std::system_error&) {
        return "closed unanswered";  // before its request was all sent
      }
    };
  };
  kx_test::AccountRun verb(ask("block"));
  entered.get_future().wait();
  kx_test::AccountRun excess(ask("excess"));
  EXPECT_EQ(excess.result(), std::optional<std::string>("ran: closed unanswered"));

  auto mine = std::async(std::launch::async, [&] { return kx_test::exchange(socket, "mine"); });
  release.set_value();
  EXPECT_EQ(verb.result(), std::optional<std::string>("ran: unblocked"));
  EXPECT_EQ(mine.get(), "mine");
  EXPECT_TRUE(server.stop());
#endif
}

// A client that never reads its answer loses its place when the answer's
// deadline passes: its connection is closed with the answer cut short, and
// the failure is logged. No newcomer comes, which could take the place
// sooner: only the deadline can end the exchange.
TEST(PipeServer, AClientThatNeverReadsItsAnswerLosesItsPlace) {
  const std::string tail(4 << 20, 'z');  // far beyond any pipe's buffer
  TestServer server(fixed([&](std::string_view body) { return std::string(body) + tail; }), fresh_key(), 1,
                    REQUEST_DEADLINE, 1, std::chrono::milliseconds(500));
  ASSERT_TRUE(server.wait_answering());
  testing::internal::CaptureStderr();
  PipeClient sleeper(server.socket());
  sleeper.send_frame("sleeper");
  EXPECT_TRUE(kx_test::eventually([&] { return sleeper.closed_by_server(); })) << "closed by the answer's deadline";
  EXPECT_LT(sleeper.read_to_end().size(), 4 + 7 + tail.size()) << "cut short";
  EXPECT_TRUE(server.stop());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("elev request failed: answer timed out\n"), std::string::npos) << log;
}

// With every place taken, an answer its client does not read gives its place
// to a newcomer long before its deadline (once it has waited its grace for its
// reader), so clients that never read cannot hold the server by coming back
// as fast as they are closed.
TEST(PipeServer, AnAnswerNobodyReadsGivesWayToANewcomer) {
  const std::string tail(4 << 20, 'z');
  TestServer server(fixed([&](std::string_view body) { return std::string(body) + tail; }), fresh_key(), 1,
                    REQUEST_DEADLINE, 1, std::chrono::minutes(10));
  ASSERT_TRUE(server.wait_answering());
  PipeClient sleeper(server.socket());
  sleeper.send_frame("sleeper");
  EXPECT_EQ(answer_once_seated(server.socket(), "next"), "next" + tail);
  EXPECT_LT(sleeper.read_to_end().size(), 4 + 7 + tail.size()) << "cut short";
  EXPECT_TRUE(server.stop());
}

// A refusal keeps its place for the grace only, however it is read: with
// every place taken, a refusal larger than the pipe's buffer, read 16 KiB
// every 0.1 s, gives way to a newcomer and is cut short (a verb's answer read
// so keeps its place, below).
TEST(PipeServer, ARefusalReadSlowlyGivesWayToANewcomer) {
  const std::string tail(1 << 20, 'r');
  TestServer server(fixed([&](std::string_view body) { return std::string(body) + (body == "slow" ? tail : ""); }),
                    fresh_key(), 1, REQUEST_DEADLINE, 1, std::chrono::minutes(10));
  ASSERT_TRUE(server.wait_answering());
  PipeClient slow(server.socket());
  slow.send_frame("slow");
  std::optional<std::string> read_slowly;
  std::thread reader([&] { read_slowly = slow.read_frame_slowly(16 * 1024, std::chrono::milliseconds(100)); });
  EXPECT_EQ(answer_once_seated(server.socket(), "next"), "next");
  reader.join();
  EXPECT_FALSE(read_slowly.has_value()) << "cut short";
  EXPECT_TRUE(server.stop());
}

// A crowd that holds every place and comes back as soon as it is closed: a
// verb's answer larger than the pipe's buffer, read slowly or only late,
// keeps its place until its deadline and arrives whole. (The client has its
// place and its verb has run before the crowd comes: a crowd of the client's
// own account would turn a newcomer of it away.)
TEST(PipeServer, AVerbsLargeAnswerReadSlowlyBesideAReturningCrowdArrivesWhole) {
  const std::string tail(200000, 'w');
  std::atomic<int> verbs_ran{0};
  TestServer server(fixed([&](std::string_view body) -> Answer {
                      if (body == "ready") return std::string("ready");
                      return Answer::run([&, body = std::string(body)] {
                        ++verbs_ran;
                        return body + tail;
                      }, "not started");
                    }),
                    fresh_key(), 2, REQUEST_DEADLINE, 4, std::chrono::minutes(10));

  struct Case {
    const char* name;
    std::chrono::milliseconds before_reading;
    std::chrono::milliseconds between_reads;
  };
  const Case cases[] = {{"16 KiB every 0.1 s", std::chrono::milliseconds(0), std::chrono::milliseconds(100)},
                        {"from 1 s after sending", std::chrono::milliseconds(1000), std::chrono::milliseconds(0)}};
  for (const auto& c : cases) {
    ASSERT_TRUE(server.wait_answering()) << c.name << ": every place is free";
    const int ran_before = verbs_ran;
    PipeClient client(server.socket());
    client.send_frame(c.name);
    ASSERT_TRUE(kx_test::eventually([&] { return verbs_ran > ran_before; })) << c.name;
    kx_test::ReturningCrowd crowd(server.socket(), 8, false);
    ASSERT_TRUE(crowd.wait_all_opened()) << c.name;
    ASSERT_TRUE(crowd.wait_closed_by_server(1)) << c.name << ": every place is taken, and the crowd is displacing";
    std::this_thread::sleep_for(c.before_reading);
    const auto answer = client.read_frame_slowly(16 * 1024, c.between_reads);
    EXPECT_TRUE(answer == c.name + tail) << c.name << ": " << (answer ? answer->size() : 0) << " bytes";
  }
  EXPECT_TRUE(server.stop());
}

}  // namespace
}  // namespace elev
