// The bridge beside a crowd, through a real loopback socket: a caller that is
// not instant keeps its place as long as its request keeps arriving, and a
// caller that waits to be told to send its body is told.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "bridge_fixture.h"
#include "eventually.h"

namespace agent_core::bridge_test {
namespace {

using namespace std::chrono_literals;

// Connections that send nothing and come back as soon as the bridge closes
// them, from `threads` threads at once.
class ReturningCrowd {
 public:
  ReturningCrowd(std::uint16_t port, int threads) {
    for (int i = 0; i < threads; ++i) {
      threads_.emplace_back([this, port] {
        while (!done_) {
          try {
            Client idle(port);
            idle.read_all();
          } catch (const std::exception&) {
            continue;
          }
          std::lock_guard lock(mutex_);
          ++ended_;
          ended_cv_.notify_all();
        }
      });
    }
  }
  ~ReturningCrowd() {
    leave();
    for (auto& t : threads_) t.join();
  }
  // Comes back no more once closed.
  void leave() { done_ = true; }
  // Waits until the bridge has closed `n` of its connections, for a minute at
  // most (a loaded machine is slow, and nothing here depends on its speed).
  bool wait_until_ended(int n) {
    std::unique_lock lock(mutex_);
    return ended_cv_.wait_for(lock, 60s, [&] { return ended_ >= n; });
  }

 private:
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  std::condition_variable ended_cv_;
  int ended_ = 0;
  std::vector<std::thread> threads_;
};

// The head and the body of the token holder's request written apart, as a
// client whose writes wait for an acknowledgement does, beside a crowd that
// holds more connections than the bridge has places and comes back as fast as
// it is closed: the crowd gives way, the caller does not.
TEST_F(BridgeTest, ACallerThatWritesItsHeadAndBodyApartKeepsItsPlaceBesideACrowd) {
  start_bridge();
  ReturningCrowd crowd(port_, static_cast<int>(kPlaces) + 32);
  // The table is full and turning over.
  ASSERT_TRUE(crowd.wait_until_ended(static_cast<int>(kPlaces)));
  const std::string body = std::string("{\"token\":\"") + kToken + "\",\"op\":\"list_windows\",\"pad\":\"" +
                           std::string(4096, 'p') + "\"}";
  const std::string request = post_text("/run-op", body);
  const std::size_t head_end = request.find("\r\n\r\n") + 4;
  for (int attempt = 0; attempt < 3; ++attempt) {
    Client caller(port_);
    caller.send(request.substr(0, head_end));
    // The caller's own pace, as the clients have it; the bridge waits
    // for no moment of it.
    std::this_thread::sleep_for(250ms);
    caller.send(request.substr(head_end));
    const Reply reply = caller.reply();
    EXPECT_EQ(reply.status, 200) << "attempt " << attempt << ": " << reply.raw.substr(0, 300);
  }
  EXPECT_EQ(executor_->count(), 3u);
  // The crowd's last connections end with the bridge, not at their deadline.
  crowd.leave();
  stop_bridge();
}

// Heads that trickle a byte every 100 ms hold every place: bytes that come
// far slower than the least pace are no progress, so a newcomer takes the
// place of one of them as it would of an idle one, and so does the token
// holder writing its head and its body 250 ms apart, which keeps its place
// through the pause. The heads not displaced meet their deadline.
TEST_F(BridgeTest, HeadsThatTrickleGiveWayAndAHeadAndBodyApartDoNot) {
  start_bridge();
  // Every place is a trickler's before anyone else comes: a place still
  // held by the start's own status request would free for the newcomer.
  ASSERT_TRUE(kx_test::eventually([&] { return seated() == 0; }));
  std::vector<std::unique_ptr<Client>> trickling;
  for (std::size_t i = 0; i < kPlaces; ++i) {
    trickling.push_back(std::make_unique<Client>(port_));
    trickling.back()->send("GET /status HTTP/1.1\r\nX-A: ");
  }
  ASSERT_TRUE(kx_test::eventually([&] { return seated() == kPlaces; }));
  const std::string body = std::string("{\"token\":\"") + kToken + "\",\"op\":\"list_windows\"}";
  const std::string request = post_text("/run-op", body);
  const std::size_t head_end = request.find("\r\n\r\n") + 4;
  {
    TrickleTo trickle(trickling, 'a', 100ms);
    const Reply newcomer = exchange("GET /status HTTP/1.1\r\n\r\n");
    EXPECT_EQ(newcomer.status, 200) << newcomer.raw;
    // The newcomer's place is taken again, so the caller too must displace.
    Client refill(port_);
    Client caller(port_);
    caller.send(request.substr(0, head_end));
    std::this_thread::sleep_for(250ms);
    caller.send(request.substr(head_end));
    const Reply reply = caller.reply();
    EXPECT_EQ(reply.status, 200) << reply.raw.substr(0, 300);
  }
  const Ends ends = ends_of(trickling);
  EXPECT_GE(ends.closed, 2);
  EXPECT_EQ(ends.closed + ends.timed_out, static_cast<int>(kPlaces));
  EXPECT_EQ(executor_->count(), 1u);
}

// A head that asks to be told to go on is told at once when its body is still
// to come, and only then; the answer that follows is the one it would have
// got without asking.
TEST_F(BridgeTest, AHeadThatExpectsToBeToldToGoOnIsTold) {
  start_bridge();
  constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  const std::string body = std::string("{\"token\":\"") + kToken + "\",\"op\":\"list_windows\"}";
  const std::string plain = post_text("/run-op", body);
  const std::string expecting = post_text("/run-op", body, "Expect: 100-continue\r\n");
  const std::size_t head_end = expecting.find("\r\n\r\n") + 4;
  const Reply expected = exchange(plain);
  ASSERT_EQ(expected.status, 200) << expected.raw;

  // The caller waits for the interim answer before it sends its body.
  Client waiting(port_);
  waiting.send(expecting.substr(0, head_end));
  std::string told(kContinue.size(), '\0');
  ASSERT_EQ(waiting.read_exactly(told), kContinue.size());
  EXPECT_EQ(told, kContinue);
  waiting.send(expecting.substr(head_end));
  const Reply after = waiting.reply();
  // Only the operation's number differs from the first answer.
  EXPECT_EQ(after.status, 200) << after.raw;
  EXPECT_EQ(after.raw.size(), expected.raw.size()) << after.raw;

  // Sent whole, or without a body to come, nothing more is written.
  struct Case {
    const char* what;
    std::string request;
  } cases[] = {
      {"a body sent with its head", post_text("/run-op", "{}", "Expect: 100-continue\r\n")},
      {"no body", "GET /status HTTP/1.1\r\nExpect: 100-continue\r\n\r\n"},
  };
  for (const Case& c : cases) {
    const Reply reply = exchange(c.request);
    EXPECT_EQ(reply.raw.rfind("HTTP/1.1 100", 0), std::string::npos) << c.what << ": " << reply.raw;
    EXPECT_NE(reply.status, 0) << c.what;
  }
  // Too large a body is refused at once, with nothing before the refusal.
  const Reply refused = exchange("POST /run-op HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4000000\r\n\r\n");
  EXPECT_EQ(refused.status, 413) << refused.raw;
}

}  // namespace
}  // namespace agent_core::bridge_test
