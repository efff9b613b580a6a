// The pipe stand-in's listeners, which share one listening socket: a client
// wakes one idle listener's thread and a busy one is passed over, a listener
// that stops waiting (or is stopped while clients arrive) leaves its clients
// to the others, and listeners and their waits leave no descriptor behind.
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <asio/error.hpp>

#include "eventually.h"
#include "open_descriptors.h"
#include "pipe_fixture.h"
#include "posix/exclusive_wake.h"
#include "posix/fd.h"

namespace platform {
namespace {

using namespace pipe_test;

pid_t thread_id(ServingThread& t) {
  pid_t tid = 0;
  run_on(t, [&] { tid = static_cast<pid_t>(::syscall(SYS_gettid)); });
  return tid;
}

std::string task_file(pid_t tid, const char* leaf) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/" + leaf);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Asleep in its reactor's wait for events.
bool waits_for_events(pid_t tid) {
  long call = -1;
  std::istringstream(task_file(tid, "syscall")) >> call;
#ifdef SYS_epoll_wait
  if (call == SYS_epoll_wait) return true;
#endif
  return call == SYS_epoll_pwait;
}

bool all_come_to_wait_for_events(const std::vector<pid_t>& tids) {
  return kx_test::eventually([&] { return std::all_of(tids.begin(), tids.end(), waits_for_events); });
}

// How often each thread went to sleep.
std::vector<long> sleeps(const std::vector<pid_t>& tids) {
  std::vector<long> out;
  for (pid_t tid : tids) {
    const std::string status = task_file(tid, "status");
    const auto at = status.find("\nvoluntary_ctxt_switches:");
    out.push_back(at == std::string::npos ? -1 : std::stol(status.substr(status.find(':', at) + 1)));
  }
  return out;
}

// Every idle listener's thread sleeps in its own reactor's wait on the same
// socket; waking them all for each client and letting all but one go back to
// sleep costs more than the request.
TEST(PipeStandin, AClientWakesOnlyOneOfTheIdleListenersThreads) {
  ListenerPool pool(4);
  ASSERT_EQ(pool.open_failure, "");
  std::vector<pid_t> tids;
  for (std::size_t i = 0; i < pool.size(); ++i) tids.push_back(thread_id(pool.thread(i)));
  for (int k = 0; k < 5; ++k) {
    ASSERT_TRUE(all_come_to_wait_for_events(tids));
    const std::vector<long> before = sleeps(tids);
    const std::string word = client_word(k);
    ASSERT_EQ(ask(pool.address(), word, Until::closed), word + word) << "client " << k;
    ASSERT_TRUE(all_come_to_wait_for_events(tids));
    const std::vector<long> after = sleeps(tids);
    int woken = 0;
    for (std::size_t i = 0; i < tids.size(); ++i) woken += after[i] != before[i] ? 1 : 0;
    EXPECT_EQ(woken, 1) << "client " << k;
  }
}

// A listener whose thread is held by other work does not take the client,
// whichever listener it is: each of four takes one in turn while the others
// hold theirs.
TEST(PipeStandin, EachOfFourListenersTakesAClientWhileTheOthersHoldTheirs) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::size_t> holders;
  bool released = false;
  ListenerPool pool(4, [&](std::size_t listener) {
    std::unique_lock lock(mutex);
    holders.push_back(listener);
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  });
  ASSERT_EQ(pool.open_failure, "");
  std::vector<std::string> answers(pool.size());
  std::vector<std::thread> clients;
  struct Release {  // also when the test fails half-way, so that the threads end
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& released;
    std::vector<std::thread>& clients;
    ~Release() {
      {
        std::lock_guard lock(mutex);
        released = true;
      }
      changed.notify_all();
      for (auto& c : clients) c.join();
    }
  } release{mutex, changed, released, clients};

  for (std::size_t k = 0; k < pool.size(); ++k) {
    clients.emplace_back([&, k] { answers[k] = ask(pool.address(), client_word(static_cast<int>(k))); });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return holders.size() == k + 1; }))
        << "client " << k << " was not taken while " << k << " listeners held theirs";
  }
  std::vector<std::size_t> sorted = holders;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::size_t>{0, 1, 2, 3}));
}

// Stopped mid-burst: a client that was on its way to the stopped listener is
// taken by another, or by the stopped one before its wait ended.
TEST(PipeStandin, AListenerStoppedAndClosedDuringABurstLosesNoClient) {
  std::mutex mutex;
  std::condition_variable counted;
  int words = 0;
  ListenerPool pool(4, [&](std::size_t) {
    std::lock_guard lock(mutex);
    ++words;
    counted.notify_all();
  });
  ASSERT_EQ(pool.open_failure, "");
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::vector<std::string> unanswered;
  std::thread burst([&] { unanswered = ask_in_a_burst(pool.address(), kThreads, kEach); });
  {
    std::unique_lock lock(mutex);
    counted.wait(lock, [&] { return words >= kThreads * kEach / 5; });
  }
  EXPECT_EQ(pool.stop(0), os_error_text(asio::error::operation_aborted));
  burst.join();

  EXPECT_EQ(unanswered, std::vector<std::string>{});
  EXPECT_EQ(pool.all_served(), client_words(kThreads * kEach));
}

// The first listener takes one client and waits no more while its thread
// idles; the next client, woken for, goes to the second, which waits.
TEST(PipeStandin, AListenerThatNoLongerWaitsLeavesTheNextClientToOneThatDoes) {
  const std::string name = fresh_pipe_name();
  ServingThread first_thread;
  ServingThread second_thread;
  auto first = PipeListener::open(first_thread.io.get_executor(), name, kOpenToAll);
  ASSERT_TRUE(first) << first.error().text;
  auto second = first->another(second_thread.io.get_executor());
  ASSERT_TRUE(second) << second.error().text;

  auto serve_one = [](PipeListener& l, std::promise<std::string>& word) -> asio::awaitable<void> {
    auto accepted = co_await l.accept();
    if (!accepted.stream) {
      word.set_value(accepted.stream.error().text);
      co_return;
    }
    std::string got(ListenerPool::kWordSize, '\0');
    auto [ec, n] = co_await asio::async_read(*accepted.stream, asio::buffer(got), kNoThrow);
    (void)n;
    std::string reply = got + got;
    if (!ec) co_await asio::async_write(*accepted.stream, asio::buffer(reply), kNoThrow);
    word.set_value(got);
  };
  std::promise<std::string> first_word;
  asio::co_spawn(first_thread.io, serve_one(*first, first_word), asio::detached);
  EXPECT_EQ(ask(client_address(name), client_word(1)), client_word(1) + client_word(1));
  EXPECT_EQ(first_word.get_future().get(), client_word(1));

  std::promise<std::string> second_word;
  asio::co_spawn(second_thread.io, serve_one(*second, second_word), asio::detached);
  std::string answer;
  std::thread client([&] { answer = ask(client_address(name), client_word(2)); });
  auto got = second_word.get_future();
  const bool served = got.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!served) {  // with the socket gone the client sees the end
    run_on(first_thread, [&] { first = common::make_error("closed"); });
    run_on(second_thread, [&] { second = common::make_error("closed"); });
  }
  client.join();
  ASSERT_TRUE(served) << "the second listener did not get the client";
  EXPECT_EQ(got.get(), client_word(2));
  EXPECT_EQ(answer, client_word(2) + client_word(2));
  run_on(first_thread, [&] { first = common::make_error("closed"); });
  run_on(second_thread, [&] { second = common::make_error("closed"); });
}

// The wake-up for a client goes to one waiter only; when that one gives up
// its wait without taking the client, the other must be woken for it, or the
// client waits for the next to arrive. Shown with two epoll sets watching
// the socket as two reactors would, each with a thread asleep in it.
TEST(PipeStandin, AWaitGivenUpWhileAClientIsQueuedWakesTheOtherWaiter) {
  const std::string path = client_address(fresh_pipe_name());
  ASSERT_TRUE(std::filesystem::create_directories(std::filesystem::path(path).parent_path()) ||
              std::filesystem::is_directory(std::filesystem::path(path).parent_path()));
  posix::Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(socket.get(), 8), 0);
  posix::Fd other(::fcntl(socket.get(), F_DUPFD_CLOEXEC, 0));

  auto group = std::make_shared<posix::ExclusiveWake::Group>();
  posix::Fd sets[2] = {posix::Fd(::epoll_create1(EPOLL_CLOEXEC)), posix::Fd(::epoll_create1(EPOLL_CLOEXEC))};
  const int fds[2] = {socket.get(), other.get()};
  std::shared_ptr<posix::ExclusiveWake> waits[2];
  for (int i = 0; i < 2; ++i) {
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLERR | EPOLLHUP | EPOLLPRI | EPOLLET;  // as a reactor registers it
    ev.data.u64 = 100 + i;
    ASSERT_EQ(::epoll_ctl(sets[i].get(), EPOLL_CTL_ADD, fds[i], &ev), 0);
    waits[i] = posix::ExclusiveWake::take_over(fds[i], group);
    ASSERT_NE(waits[i], nullptr) << i;
    waits[i]->begin_wait();
  }
  std::promise<pid_t> tids[2];
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<int> woken;  // which sleeper, in order
  std::vector<std::thread> sleepers;
  for (int i = 0; i < 2; ++i) {
    sleepers.emplace_back([&, i] {
      tids[i].set_value(static_cast<pid_t>(::syscall(SYS_gettid)));
      epoll_event ev{};
      while (::epoll_wait(sets[i].get(), &ev, 1, -1) != 1) {
      }
      std::lock_guard lock(mutex);
      woken.push_back(i);
      changed.notify_all();
    });
  }
  ASSERT_TRUE(all_come_to_wait_for_events({tids[0].get_future().get(), tids[1].get_future().get()}));
  auto woken_count = [&](std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return woken.size() >= n; });
  };

  asio::io_context io;
  auto client = connect_pipe(io.get_executor(), path);
  ASSERT_TRUE(client) << client.error().text;
  bool passed_on = false;
  if (woken_count(1)) {
    std::unique_lock lock(mutex);
    EXPECT_EQ(woken.size(), 1u) << "one wake-up per client";
    const int first = woken.front();
    lock.unlock();
    waits[first]->end_wait(true);
    passed_on = woken_count(2);
  }
  if (!passed_on) {  // lets the threads end
    for (int i = 0; i < 2; ++i) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ::epoll_ctl(sets[i].get(), EPOLL_CTL_ADD, fds[1 - i], &ev);
    }
  }
  for (auto& t : sleepers) t.join();
  EXPECT_TRUE(passed_on) << "the waiter left was not woken for the queued client";
  for (auto& w : waits) w->close();
  ::unlink(path.c_str());
}

// Two listeners of a pipe on one context: both waits cancelled, one more
// client served, both closed.
void cancel_and_serve_once(asio::io_context& io) {
  const std::string name = fresh_pipe_name();
  auto first = PipeListener::open(io.get_executor(), name, kOpenToAll);
  ASSERT_TRUE(first) << first.error().text;
  auto second = first->another(io.get_executor());
  ASSERT_TRUE(second) << second.error().text;

  asio::cancellation_signal cancel[2];
  std::optional<common::Result<PipeStream>> got[2];
  PipeListener* listeners[2] = {&*first, &*second};
  for (int i = 0; i < 2; ++i) {
    asio::co_spawn(
        io, [&, i]() -> asio::awaitable<void> { got[i].emplace((co_await listeners[i]->accept()).stream); },
        asio::bind_cancellation_slot(cancel[i].slot(), asio::detached));
  }
  io.restart();
  io.poll();  // both wait
  for (auto& c : cancel) c.emit(asio::cancellation_type::terminal);
  io.restart();
  io.run();
  for (auto& g : got) {
    ASSERT_TRUE(g.has_value());
    ASSERT_FALSE(*g);
    EXPECT_EQ(g->error().text, os_error_text(asio::error::operation_aborted));
  }

  std::optional<common::Result<PipeStream>> next;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { next.emplace((co_await second->accept()).stream); }, asio::detached);
  io.restart();
  io.poll();
  asio::io_context client_io;
  auto client = connect_pipe(client_io.get_executor(), client_address(name));
  ASSERT_TRUE(client) << client.error().text;
  io.restart();
  io.run();
  ASSERT_TRUE(next.has_value());
  EXPECT_TRUE(*next) << next->error().text;
}

TEST(PipeStandin, CancelledWaitsAndClosedListenersLeaveNoDescriptorOpen) {
  asio::io_context io;
  cancel_and_serve_once(io);  // the context's own descriptors now exist
  const std::string before = kx_test::descriptors_beyond_standard();
  for (int round = 0; round < 20; ++round) {
    cancel_and_serve_once(io);
    if (HasFatalFailure()) return;
  }
  io.restart();
  io.run();
  EXPECT_EQ(kx_test::descriptors_beyond_standard(), before);
}

}  // namespace
}  // namespace platform
