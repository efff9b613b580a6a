#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "desktop/input_thread.h"

namespace desktop {
namespace {

TEST(InputThread, RunsJobsOnOneOtherThreadAndReturnsResults) {
  std::thread::id first = run_on_input_thread([] { return std::this_thread::get_id(); });
  std::thread::id second = run_on_input_thread([] { return std::this_thread::get_id(); });
  EXPECT_NE(first, std::this_thread::get_id());
  EXPECT_EQ(first, second);
  EXPECT_EQ(run_on_input_thread([] { return std::string("done"); }), "done");
}

TEST(InputThread, FailureReachesOnlyItsRequester) {
  EXPECT_THROW(run_on_input_thread([]() -> int { throw std::logic_error("routine failed"); }), std::logic_error);
  try {
    run_on_input_thread([] { throw std::runtime_error("second failure"); });
    FAIL() << "no failure carried back";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "second failure");
  }
  EXPECT_EQ(run_on_input_thread([] { return 7; }), 7);  // the thread went on
}

TEST(InputThread, JobsOfConcurrentRequestersNeverOverlapAndKeepEachRequestersOrder) {
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::mutex log_mutex;
  std::vector<std::pair<int, int>> log;
  std::vector<std::thread> requesters;
  for (int r = 0; r < 4; ++r) {
    requesters.emplace_back([&, r] {
      for (int i = 0; i < 50; ++i) {
        run_on_input_thread([&, r, i] {
          if (running.fetch_add(1) != 0) overlapped = true;
          std::this_thread::yield();
          {
            std::lock_guard lock(log_mutex);
            log.emplace_back(r, i);
          }
          running.fetch_sub(1);
        });
      }
    });
  }
  for (auto& t : requesters) t.join();
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(log.size(), 200u);
  std::vector<int> next(4, 0);
  for (auto [r, i] : log) EXPECT_EQ(i, next[r]++);
}

TEST(InputThread, RefusedJobIsAFault) {
  try {
    expect_input_job_sent(false);
    FAIL();
  } catch (const ThreadFault& e) {
    EXPECT_STREQ(e.what(), "input thread stopped");
  }
  EXPECT_NO_THROW(expect_input_job_sent(true));
}

}  // namespace
}  // namespace desktop

namespace desktop {
namespace {

TEST(InputThread, JobDestroyedUnrunTellsItsRequester) {
  auto prepared = make_input_job([] { return 1; });
  prepared.job = InputJob{};  // the only owner of the routine and its reply guard goes
  try {
    prepared.wait();
    FAIL();
  } catch (const ThreadFault& e) {
    EXPECT_STREQ(e.what(), "input thread dropped result");
  }
}

}  // namespace
}  // namespace desktop
