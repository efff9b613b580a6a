// Test-only: a bridge listening on a loopback port with an injected executor,
// and a client that speaks raw bytes to it.
#pragma once

#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent-core/bridge_runtime.h"
#include "agent-core/bridge_server.h"
#include "common/json.h"
#include "platform/job.h"
#include "platform/loopback_port.h"
#include "bridge_client.h"
#include "eventually.h"
#include "processor_affinity.h"
#include "scoped_env.h"

namespace agent_core::bridge_test {

inline constexpr char kToken[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
inline constexpr char kExtensionId[] = "abcdefghijklmnopabcdefghijklmnop";
// The bridge's places in these tests: few enough that a test fills them.
inline constexpr std::size_t kPlaces = 64;

using kx_test::http::Client;
using kx_test::http::parse_reply;
using kx_test::http::Reply;

// Records every operation handed to the executor; answers with `respond`.
struct FakeExecutor {
  std::mutex mutex;
  std::vector<std::pair<std::string, CuOp>> calls;
  std::vector<std::optional<std::string>> elev_sigs;
  std::function<CuResult(const std::string&, const CuOp&)> respond = [](const std::string& op_id, const CuOp&) {
    CuResult r;
    r.op_id = op_id;
    r.wire = "WIRE";
    r.output = "OUTPUT";
    return r;
  };
  std::size_t count() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
};

// Holds the operations that reach it until it is opened.
struct OperationGate {
  std::mutex mutex;
  std::condition_variable opened_cv;
  bool opened = false;
  void pass() {
    std::unique_lock lock(mutex);
    opened_cv.wait(lock, [this] { return opened; });
  }
  void open() {
    {
      std::lock_guard lock(mutex);
      opened = true;
    }
    opened_cv.notify_all();
  }
};

// The threads that served requests.
struct ThreadsSeen {
  std::mutex mutex;
  std::set<std::thread::id> ids;
  void note(std::thread::id id) {
    std::lock_guard lock(mutex);
    ids.insert(id);
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return ids.size();
  }
};

// How the bridge ended each of `clients`: closed without a byte (displaced,
// or it gave its body room up), or answered 408 at its deadline.
struct Ends {
  int closed = 0;
  int timed_out = 0;
};
inline Ends ends_of(std::vector<std::unique_ptr<Client>>& clients) {
  Ends ends;
  for (auto& c : clients) {
    const Reply r = c->reply();
    ends.closed += r.raw.empty();
    ends.timed_out += r.status == 408 && kx_test::http::error_of(r) == "request timed out";
  }
  return ends;
}

// Sends a byte to each of `clients` every `every` from a thread of its own,
// until it is destroyed: a caller whose bytes come too slowly to be any
// progress. A client stops once its answer begins to arrive (a byte sent
// after the bridge's close would reset the connection, and the answer with
// it) or the bridge has closed it.
class TrickleTo {
 public:
  TrickleTo(std::vector<std::unique_ptr<Client>>& clients, char byte, std::chrono::milliseconds every)
      : trickling_(clients.size()),
        thread_([this, &clients, byte, every] {
          std::vector<bool> ended(clients.size());
          std::unique_lock lock(mutex_);
          while (!stop_cv_.wait_for(lock, every, [this] { return stop_; })) {
            std::size_t still = 0;
            for (std::size_t i = 0; i < clients.size(); ++i) {
              if (!ended[i] && clients[i]->answer_waiting()) ended[i] = true;
              if (ended[i]) continue;
              try {
                clients[i]->send(std::string_view(&byte, 1));
                ++still;
              } catch (const std::exception&) {
                ended[i] = true;
              }
            }
            trickling_ = still;
          }
        }) {}
  ~TrickleTo() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    stop_cv_.notify_all();
    thread_.join();
  }
  // Whether every client has been answered or closed.
  bool all_ended() const { return trickling_ == 0; }

 private:
  std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stop_ = false;
  std::atomic<std::size_t> trickling_;
  std::thread thread_;
};

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Test processes run side by side, and under Wine each lays out its
    // memory alike: the process id keeps their folders apart.
    local_ = std::filesystem::temp_directory_path() /
             ("kx-bridge-" + std::to_string(platform::current_process_id()) + "-" +
              std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
              std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::remove_all(local_);
    std::filesystem::create_directories(local_);
    local_env_.emplace("LOCALAPPDATA", local_.string());
    token_env_.emplace("KX_DESKTOP_AGENT_TOKEN", kToken);
    extension_env_.emplace("KX_PINNED_EXTENSION_ID", kExtensionId);
  }

  void TearDown() override {
    gate_->open();  // a test that failed while operations were held
    stop_bridge();
    std::error_code ec;
    std::filesystem::remove_all(local_, ec);
  }

  // The connections seated and not yet ended.
  std::size_t seated() const { return runtime_->open_tasks()->count(); }

  void start_bridge() {
    auto port = platform::free_loopback_port();
    ASSERT_TRUE(port.ok());
    port_ = *port;
    bind_env_.emplace("KX_LOCAL_BRIDGE_BIND", "127.0.0.1:" + std::to_string(port_));
    runtime_ = std::make_unique<BridgeRuntime>(io_threads_, 70);
    auto host = std::make_shared<BridgeHost>();
    host->blocking = runtime_->blocking();
    host->parsing = runtime_->parsing();
    host->connection_executors = runtime_->io_executors();
    host->open_connections = runtime_->open_tasks();
    host->places = kPlaces;
    host->execute = [exec = executor_](const std::string& op_id, const CuOp& op, const std::optional<std::string>& sig) {
      {
        std::lock_guard lock(exec->mutex);
        exec->calls.emplace_back(op_id, op);
        exec->elev_sigs.push_back(sig);
      }
      return exec->respond(op_id, op);
    };
    // Asked while a status request is served, on the thread serving it.
    host->scope_active = [alive = scope_alive_, threads = serving_threads_] {
      threads->note(std::this_thread::get_id());
      return alive->load();
    };
    host->extension_id = kExtensionId;
    stop_ = std::make_shared<std::atomic<bool>>(false);
    served_ = runtime_->spawn(serve_local_bridge(stop_, host));
    wait_until_listening();
  }

  void stop_bridge() {
    if (!runtime_) return;
    stop_->store(true);
    if (served_.valid()) served_.wait();
    runtime_.reset();
  }

  void wait_until_listening() {
    const bool listening = kx_test::eventually([&] {
      try {
        Client probe(port_);
        probe.send("OPTIONS * HTTP/1.1\r\n\r\n");
        return probe.reply().status == 204;
      } catch (const std::exception&) {
        return false;
      }
    });
    if (!listening) FAIL() << "bridge did not start listening";
  }

  // Takes every place with a /run-op the executor holds until
  // let_operations_finish(); the clients that sent them. Call before
  // start_bridge().
  void hold_operations() {
    executor_->respond = [gate = gate_](const std::string& op_id, const CuOp&) {
      gate->pass();
      CuResult r;
      r.op_id = op_id;
      return r;
    };
  }
  std::vector<std::unique_ptr<Client>> hold_every_place() {
    const std::string request = post_text("/run-op", std::string("{\"token\":\"") + kToken + "\",\"op\":\"list_windows\"}");
    std::vector<std::unique_ptr<Client>> held;
    for (std::size_t i = 0; i < kPlaces; ++i) {
      held.push_back(std::make_unique<Client>(port_));
      held.back()->send(request);
    }
    EXPECT_TRUE(kx_test::eventually([&] { return executor_->count() >= kPlaces; }));
    EXPECT_EQ(executor_->count(), kPlaces);
    return held;
  }
  void let_operations_finish() { gate_->open(); }

  // One client from each processor this process may run on, each having
  // sent `request`: every listener of the port meets some of them.
  std::vector<std::unique_ptr<Client>> connect_from_every_processor(std::string_view request) {
    std::vector<std::unique_ptr<Client>> clients;
    for (const int cpu : kx_test::allowed_processors()) {
      kx_test::on_processor(cpu, [&] {
        clients.push_back(std::make_unique<Client>(port_));
        clients.back()->send(request);
      });
    }
    return clients;
  }

  Reply exchange(std::string_view bytes) {
    Client c(port_);
    c.send(bytes);
    return c.reply();
  }

  static std::string post_text(std::string_view path, std::string_view body, std::string_view extra_headers = "") {
    return "POST " + std::string(path) + " HTTP/1.1\r\nContent-Type: application/json\r\n" +
           std::string(extra_headers) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           std::string(body);
  }
  Reply post(std::string_view path, std::string_view body, std::string_view extra_headers = "") {
    return exchange(post_text(path, body, extra_headers));
  }
  // `fields` is the inside of the body object, without the token.
  Reply post_with_token(std::string_view path, std::string_view fields) {
    std::string body = std::string("{\"token\":\"") + kToken + "\"";
    if (!fields.empty()) body += "," + std::string(fields);
    body += "}";
    return post(path, body);
  }

  std::filesystem::path local_;
  std::optional<kx_test::ScopedEnv> local_env_, token_env_, extension_env_, bind_env_;
  std::shared_ptr<FakeExecutor> executor_ = std::make_shared<FakeExecutor>();
  std::shared_ptr<OperationGate> gate_ = std::make_shared<OperationGate>();
  std::shared_ptr<std::atomic<bool>> scope_alive_ = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<ThreadsSeen> serving_threads_ = std::make_shared<ThreadsSeen>();
  std::size_t io_threads_ = 2;
  std::unique_ptr<BridgeRuntime> runtime_;
  StopFlag stop_;
  std::future<common::Status> served_;
  std::uint16_t port_ = 0;
};

inline const common::json::Value& member(const common::json::Value& v, std::string_view key) {
  static const common::json::Value null;
  const auto* m = v.find(key);
  return m ? *m : null;
}

}  // namespace agent_core::bridge_test
