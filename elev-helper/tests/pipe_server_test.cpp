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
#include "elev_signing.h"
#include "pipe_client.h"
#include "platform/paths.h"

namespace elev {
namespace {

namespace fs = std::filesystem;
using kx_test::PipeClient;

// A server started with run_until_stopped on a runtime of its own.
class TestServer {
 public:
  TestServer(HandlerFactory factory, std::string key_hex, std::size_t threads = 2,
             std::chrono::milliseconds deadline = REQUEST_DEADLINE, std::size_t max_connections = MAX_CONNECTIONS) {
    std::random_device rd;
    name_ = "kx-test-" + std::to_string(rd());
    socket_ = kx_test::pipe_socket(platform::machine_dir(), name_);
    runtime_ = std::move(Runtime::build(threads)).value();
    PipeServerConfig config{std::move(factory), runtime_->serving(), runtime_->verbs(), R"(\\.\pipe\)" + name_,
                            deadline, max_connections};
    thread_ = std::thread([this, config = std::move(config), key_hex = std::move(key_hex)]() mutable {
      result_ = runtime_->block_on(run_until_stopped(std::move(key_hex), std::move(config), stop_));
      ended_.set_value();
    });
  }
  ~TestServer() {
    stop_ = 1;
    if (thread_.joinable()) thread_.join();
  }

  // Waits until a client can connect (the guard only stops a hang).
  bool wait_listening() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      try {
        PipeClient probe(socket_);
        return true;
      } catch (const std::system_error&) {
        if (ended_future_.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) return false;
      }
    }
    return false;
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
  // No probe waits for the server here: another thread could count a probe
  // after the first exchange has ended, and the probe would then hold the
  // place. Each attempt ends before the next, so none can.
  auto first_answered = [&] {
    try {
      return kx_test::exchange_to_end(server.socket(), "first").has_value();
    } catch (const std::system_error&) {
      return false;  // not listening yet
    }
  };
  bool answered = false;
  for (int i = 0; i < 3000 && !answered; ++i) {
    answered = first_answered();
    if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(answered);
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
                      });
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
                      return Answer::run([]() -> std::string { throw std::runtime_error("verb broke"); });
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
                      });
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

TEST(PipeServer, StopEndsAcceptingAndShutdownWaitsForTheRunningHandler) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  TestServer server(fixed([&, released](std::string_view) {
                      return Answer::run([&, released] {
                        entered.set_value();
                        released.wait();
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // still busy when released
                        finished = true;
                        return std::string("late");
                      });
                    }),
                    fresh_key());
  ASSERT_TRUE(server.wait_listening());
  PipeClient busy(server.socket());
  busy.send_frame("x");
  entered.get_future().wait();

  // The run ends while the handler still runs; the pipe is gone with it.
  EXPECT_TRUE(server.stop());
  EXPECT_FALSE(finished);
  EXPECT_FALSE(fs::exists(server.socket()));
  EXPECT_THROW(PipeClient late(server.socket()), std::system_error);

  std::thread shutdown([runtime = server.take_runtime()]() mutable { runtime.reset(); });
  release.set_value();
  shutdown.join();
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace elev
