// A phase's deadline on a real runtime. A firing that comes late is made
// certain, not timed: the deadline has passed before the runtime runs, and the
// phase ends in the handler of a timer due just before it; both are due at the
// runtime's first look, so the deadline's firing is already queued, with no
// error, when the phase ends.
#include "platform/phase_deadline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

namespace platform {
namespace {

using namespace std::chrono_literals;

struct Note {
  std::vector<std::string>* events;
  void operator()() const { events->push_back("passed"); }
};
using Deadline = PhaseDeadline<Note>;
using Clock = Deadline::Clock;

// What ends the phase while its deadline's firing is queued.
enum class Ending { none, end_phase, destroyed, next_phase, next_phase_armed };

struct Case {
  const char* name;
  Clock::duration ahead;  // the deadline, from now
  Ending ending;
  std::vector<std::string> events;
  bool passed;
};

TEST(PhaseDeadline, AFiringActsOnlyWhileItsPhaseRuns) {
  const std::vector<Case> cases = {
      {"passes during the wait", 2ms, Ending::none, {"passed"}, true},
      {"passed when the wait began", 0ms, Ending::none, {"passed"}, true},
      {"phase ended", 0ms, Ending::end_phase, {"ended"}, false},
      {"deadline gone", 0ms, Ending::destroyed, {"ended"}, false},
      {"next phase not yet waiting", 0ms, Ending::next_phase, {"ended"}, false},
      {"next phase waiting, its own deadline passed", 0ms, Ending::next_phase_armed, {"ended", "passed"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    std::vector<std::string> events;
    const auto at = Clock::now() + c.ahead;
    std::optional<Deadline> deadline;
    deadline.emplace(io.get_executor(), at, Note{&events});
    deadline->arm();
    deadline->arm();  // a phase's next wait keeps its timer
    asio::steady_timer ender(io, at - 1ns);
    if (c.ending != Ending::none) {
      ender.async_wait([&](const std::error_code&) {
        events.push_back("ended");
        switch (c.ending) {
          case Ending::end_phase: deadline->end_phase(); break;
          case Ending::destroyed: deadline.reset(); break;
          case Ending::next_phase: deadline->next_phase(at); break;
          case Ending::next_phase_armed:
            deadline->next_phase(at);
            deadline->arm();
            break;
          case Ending::none: break;
        }
      });
    }
    io.run();  // until no firing is left
    EXPECT_EQ(events, c.events);
    if (deadline) {
      EXPECT_EQ(deadline->passed(), c.passed);
    }
  }
}

TEST(PhaseDeadline, NothingRunsWithoutAWait) {
  asio::io_context io;
  std::vector<std::string> events;
  Deadline deadline(io.get_executor(), Clock::now() - 1ms, Note{&events});
  io.run();
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(deadline.passed());
}

TEST(PhaseDeadline, APauseKeepsTheTimeLeftAndStopsTheFiring) {
  asio::io_context io;
  std::vector<std::string> events;
  const auto at = Clock::now() + 1h;
  Deadline deadline(io.get_executor(), at, Note{&events});
  deadline.arm();

  const auto before_pause = Clock::now();
  const Clock::duration left = deadline.pause();
  const auto after_pause = Clock::now();
  EXPECT_LE(at - after_pause, left);
  EXPECT_LE(left, at - before_pause);
  io.poll();
  EXPECT_TRUE(io.stopped());  // the paused wait is gone: nothing keeps the runtime busy
  EXPECT_TRUE(events.empty());

  const auto before_resume = Clock::now();
  deadline.resume(left);
  const auto after_resume = Clock::now();
  EXPECT_LE(before_resume + left, deadline.at());
  EXPECT_LE(deadline.at(), after_resume + left);

  // Resumed with no time left, the next wait ends at once.
  deadline.pause();
  deadline.resume(-1ms);
  io.restart();
  io.poll();
  EXPECT_TRUE(events.empty());  // not before a wait
  deadline.arm();
  io.restart();
  io.run();
  EXPECT_EQ(events, std::vector<std::string>{"passed"});
  EXPECT_TRUE(deadline.passed());
}

}  // namespace
}  // namespace platform
