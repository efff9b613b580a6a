// The pipe listener and its clients through the real pipe (a named pipe on
// Windows, the Unix-domain socket stand-in elsewhere): many clients one after
// another, each served on its own stream, a cancelled wait, and clients at
// once at listeners on several threads.
#include "platform/pipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "pipe_fixture.h"
#include "test_platform.h"

namespace platform {
namespace {

using namespace pipe_test;

// Serves `clients` connections: reads 4 bytes and answers them doubled with
// a large tail, so every write needs several rounds through the pipe.
asio::awaitable<void> echo_server(PipeListener& listener, int clients, std::string& failure) {
  for (int i = 0; i < clients; ++i) {
    auto stream = (co_await listener.accept()).stream;
    if (!stream) {
      failure = stream.error().text;
      co_return;
    }
    PipeStream s = std::move(stream).value();
    std::array<char, 4> in{};
    auto [read_ec, n] = co_await asio::async_read(s, asio::buffer(in), kNoThrow);
    if (read_ec) continue;  // a client that went away unread
    std::string reply = std::string(in.data(), in.size()) + std::string(in.data(), in.size()) + std::string(150000, 'z');
    auto [write_ec, w] = co_await asio::async_write(s, asio::buffer(reply), kNoThrow);
    if (write_ec) failure = "write: " + write_ec.message();
    (void)n;
    (void)w;
  }
}

TEST(PipeListener, ServesManyClientsOneAfterAnotherIncludingOnesThatLeaveAtOnce) {
  asio::io_context io;
  const std::string name = fresh_pipe_name();
  auto listener = PipeListener::open(io.get_executor(), name, kOpenToAll);
  ASSERT_TRUE(listener) << listener.error().text;
  constexpr int kClients = 40;
  std::string failure;
  bool served = false;
  asio::co_spawn(io, echo_server(*listener, kClients, failure), [&](std::exception_ptr) { served = true; });
  std::thread server([&] { io.run(); });

  asio::io_context client_io;
  for (int i = 0; i < kClients; ++i) {
    auto client = connect_pipe(client_io.get_executor(), client_address(name));
    ASSERT_TRUE(client) << "client " << i << ": " << client.error().text;
    if (i % 4 == 3) continue;  // leaves without a word
    const std::string word = "w" + std::to_string(100 + i);
    asio::write(*client, asio::buffer(word));
    std::string got(8 + 150000, '\0');
    std::error_code ec;
    asio::read(*client, asio::buffer(got), ec);
    ASSERT_FALSE(ec) << "client " << i << ": " << ec.message();
    EXPECT_EQ(got.substr(0, 8), word + word) << "client " << i;
  }
  server.join();
  EXPECT_TRUE(served);
  EXPECT_EQ(failure, "");
}

TEST(PipeListener, ACancelledWaitFailsAndTheListenerStillServes) {
  asio::io_context io;
  const std::string name = fresh_pipe_name();
  auto listener = PipeListener::open(io.get_executor(), name, kOpenToAll);
  ASSERT_TRUE(listener) << listener.error().text;

  asio::cancellation_signal cancel;
  std::optional<common::Result<PipeStream>> first;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { first.emplace((co_await listener->accept()).stream); },
      asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  io.poll();  // the wait has begun
  cancel.emit(asio::cancellation_type::terminal);
  io.restart();
  io.run();
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(*first);

  std::optional<common::Result<PipeStream>> second;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { second.emplace((co_await listener->accept()).stream); }, asio::detached);
  io.restart();
  io.poll();  // the next wait has begun
  asio::io_context client_io;
  auto client = connect_pipe(client_io.get_executor(), client_address(name));
  ASSERT_TRUE(client) << client.error().text;
  io.restart();
  io.run();
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(*second) << second->error().text;
}

// A client's word, echoed doubled with a tail; false when it was not.
bool exchange_word(const std::string& address, const std::string& word) {
  asio::io_context client_io;
  auto client = connect_pipe(client_io.get_executor(), address);
  if (!client) return false;
  asio::write(*client, asio::buffer(word));
  std::string got(8 + 150000, '\0');
  std::error_code ec;
  asio::read(*client, asio::buffer(got), ec);
  return !ec && got.substr(0, 8) == word + word;
}

// Each serves until it is cancelled; what its wait failed with then.
struct EchoLoop {
  asio::cancellation_signal stop;
  std::promise<std::string> ended;
};

TEST(PipeListener, ListenersOfOnePipeOnTwoThreadsServeItsClientsAndThePipeLastsUntilTheLastCloses) {
  const std::string name = fresh_pipe_name();
  auto first_thread = std::make_unique<ServingThread>();
  auto second_thread = std::make_unique<ServingThread>();
  auto first = PipeListener::open(first_thread->io.get_executor(), name, kOpenToAll);
  ASSERT_TRUE(first) << first.error().text;
  auto second = first->another(second_thread->io.get_executor());
  ASSERT_TRUE(second) << second.error().text;

  EchoLoop loops[2];
  auto serve = [](PipeListener& l, EchoLoop& loop) -> asio::awaitable<void> {
    std::string failure;
    try {
      co_await echo_server(l, 1 << 30, failure);
    } catch (const std::system_error& e) {  // cancelled between two waits
      failure = e.what();
    }
    loop.ended.set_value(failure);
  };
  asio::co_spawn(first_thread->io, serve(*first, loops[0]),
                 asio::bind_cancellation_slot(loops[0].stop.slot(), asio::detached));
  asio::co_spawn(second_thread->io, serve(*second, loops[1]),
                 asio::bind_cancellation_slot(loops[1].stop.slot(), asio::detached));
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(exchange_word(client_address(name), "w" + std::to_string(100 + i))) << i;

  // The first stops and closes; the second still serves the pipe.
  asio::post(first_thread->io, [&] { loops[0].stop.emit(asio::cancellation_type::terminal); });
  EXPECT_NE(loops[0].ended.get_future().get(), "") << "its wait was cancelled";
  asio::post(first_thread->io, [&] { first = common::make_error("closed"); });
  first_thread.reset();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(exchange_word(client_address(name), "w" + std::to_string(200 + i))) << i;

  asio::post(second_thread->io, [&] { loops[1].stop.emit(asio::cancellation_type::terminal); });
  EXPECT_NE(loops[1].ended.get_future().get(), "");
  asio::post(second_thread->io, [&] { second = common::make_error("closed"); });
  second_thread.reset();
  asio::io_context client_io;
  EXPECT_FALSE(connect_pipe(client_io.get_executor(), client_address(name))) << "gone with its last listener";
}

// On the stand-in the listeners wait on one socket: whichever thread is free
// takes the next client. (A Windows client takes whichever instance is free,
// whatever its thread does.)
TEST(PipeListener, WhileOneListenersThreadIsBusyAnotherTakesEveryClient) {
  KX_SKIP_ON_WINDOWS("the POSIX listeners share one socket");
  const std::string name = fresh_pipe_name();
  ServingThread busy_thread;
  ServingThread free_thread;
  auto busy = PipeListener::open(busy_thread.io.get_executor(), name, kOpenToAll);
  ASSERT_TRUE(busy) << busy.error().text;
  auto free = busy->another(free_thread.io.get_executor());
  ASSERT_TRUE(free) << free.error().text;

  std::promise<void> waiting;
  struct Release {  // also when the test fails half-way, so that the thread ends
    std::promise<void> promise;
    void set() {
      if (!done) promise.set_value();
      done = true;
    }
    ~Release() { set(); }
    bool done = false;
  } release;
  std::promise<common::Result<PipeStream>> busy_got;
  asio::co_spawn(busy_thread.io, [&]() -> asio::awaitable<void> {
    asio::post(busy_thread.io, [&] {
      waiting.set_value();
      release.promise.get_future().wait();  // the thread is held here while its listener waits
    });
    busy_got.set_value((co_await busy->accept()).stream);
  }, asio::detached);
  waiting.get_future().wait();

  constexpr int kClients = 10;
  std::string failure;
  std::promise<void> done;
  asio::co_spawn(free_thread.io, [&]() -> asio::awaitable<void> {
    co_await echo_server(*free, kClients, failure);
    done.set_value();
  }, asio::detached);
  for (int i = 0; i < kClients; ++i) EXPECT_TRUE(exchange_word(client_address(name), "w" + std::to_string(100 + i))) << i;
  done.get_future().wait();
  EXPECT_EQ(failure, "");
  release.set();
  // The busy listener found none of them left; it takes the next one.
  asio::io_context client_io;
  auto next = connect_pipe(client_io.get_executor(), client_address(name));
  ASSERT_TRUE(next) << next.error().text;
  auto got = busy_got.get_future();
  ASSERT_EQ(got.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto stream = got.get();
  EXPECT_TRUE(stream) << stream.error().text;
}

// Each client's connection goes to exactly one listener: none is lost
// between them, none is handed to two.
TEST(PipeListener, ABurstOfClientsAtListenersOnFourThreadsIsServedOnceEach) {
  ListenerPool pool(4);
  ASSERT_EQ(pool.open_failure, "");
  constexpr int kThreads = 4;
  constexpr int kEach = 40;
  EXPECT_EQ(ask_in_a_burst(pool.address(), kThreads, kEach), std::vector<std::string>{});

  EXPECT_EQ(pool.all_served(), client_words(kThreads * kEach));
}

// Windows: a connected client is handed over only once the next instance
// exists, so the pipe's name never goes without an instance of ours; until
// then the failure to make it is reported as one that passes. (The stand-in's
// socket has no instances.)
TEST(PipeListener, AClientIsHandedOverOnlyOnceTheNextInstanceExists) {
#ifndef _WIN32
  GTEST_SKIP() << "Windows only: the stand-in's socket has no instances";
#else
  asio::io_context io;
  const std::string name = fresh_pipe_name();
  auto listener = PipeListener::open(io.get_executor(), name, kOpenToAll);
  ASSERT_TRUE(listener) << listener.error().text;
  asio::io_context client_io;
  auto client = connect_pipe(client_io.get_executor(), client_address(name));
  ASSERT_TRUE(client) << client.error().text;
  asio::write(*client, asio::buffer(std::string("word")));

  pipe_testing::fail_next_instances(2);
  int failures = 0;
  std::optional<PipeStream> served;
  for (int i = 0; i < 5 && !served; ++i) {
    std::optional<AcceptOutcome> outcome;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { outcome.emplace(co_await listener->accept()); }, asio::detached);
    io.restart();
    io.run();
    ASSERT_TRUE(outcome);
    if (outcome->stream) {
      served.emplace(std::move(outcome->stream).value());
    } else {
      EXPECT_TRUE(outcome->transient) << outcome->stream.error().text;
      ++failures;
    }
  }
  pipe_testing::fail_next_instances(0);
  EXPECT_EQ(failures, 2);
  ASSERT_TRUE(served);
  std::array<char, 4> word{};
  std::error_code ec;
  asio::read(*served, asio::buffer(word), ec);
  EXPECT_EQ(std::string(word.data(), word.size()), "word") << ec.message();

  // Both ends closed: the next instance was there before.
  served.reset();
  client = common::make_error("closed");
  EXPECT_TRUE(connect_pipe(client_io.get_executor(), client_address(name))) << "the name still has an instance";
#endif
}

TEST(PipeListener, AClientOfAPipeThatNobodyServesIsRefused) {
  asio::io_context io;
  auto client = connect_pipe(io.get_executor(), client_address(fresh_pipe_name()));
  EXPECT_FALSE(client);
}

}  // namespace
}  // namespace platform
