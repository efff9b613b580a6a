// execute_cu_op's gates in their order, the circuit breaker's three states
// as a caller meets them, and the failures that leave as exceptions.
#include <gtest/gtest.h>

#include "cuexec_fake_desktop.h"
#include "desktop/input_thread.h"

namespace agent_core {
namespace {

using testing_support::element;
using testing_support::ExecutorTest;

constexpr std::string_view kNotPermitted = "installer broker permits only list_windows, observe, act, and finish";
constexpr std::string_view kRootGone = "installer broker root identity is missing, exited, or has been replaced";

class Gates : public ExecutorTest {
 protected:
  void SetUp() override {
    ExecutorTest::SetUp();
    auto& w = desk.add_window(1, "Setup Wizard", "setup.exe");
    w.elements = {element("Next"), element("Cancel")};
  }
};

TEST_F(Gates, OnlyTheFourOperationsPassAndNothingElseTouchesTheDesktop) {
  set_breaker_values_for_testing({3, now_ms(), false});  // open: the refusal must come first anyway
  for (std::string_view op : {R"({"op":"capture","args":{"window":"setup"}})",
                              R"({"op":"run_readonly","args":{"script":"dir"}})",
                              R"({"op":"launch","args":{"app":"cmd"}})",
                              R"({"op":"request_reboot","args":{"message":"now"}})",
                              R"({"op":"service_control","args":{"service":"x","action":"stop"}})"}) {
    CuResult r = run(op, "op-7");
    EXPECT_EQ(r, (CuResult{"op-7", CuStatus::Failed, "", std::string(kNotPermitted), std::nullopt, std::nullopt}))
        << op;
  }
  EXPECT_TRUE(desk.journal.empty());
  EXPECT_EQ(breaker_values(), (BreakerValues{3, now_ms(), false}));
}

TEST_F(Gates, ARootThatIsGoneOrReplacedRefusesEveryOperationFinishIncluded) {
  for (std::string created : {std::to_string(testing_support::FakeInstaller::get().created + 1), std::string("")}) {
    platform::set_env(kScopeRootCreatedVar, created);
    for (std::string_view op : {R"({"op":"finish","args":{"ok":true,"text":"done"}})", R"(["list_windows",null])",
                                R"({"op":"capture","args":{"window":"setup"}})"}) {
      CuResult r = run(op);
      EXPECT_EQ(r.status, CuStatus::Failed);
      EXPECT_EQ(r.output, kRootGone) << op;
      EXPECT_EQ(r.wire, "");
    }
  }
  EXPECT_TRUE(desk.journal.empty());
  EXPECT_EQ(presence::current_presence(), presence::PresenceState(presence::Hidden{}));
}

TEST_F(Gates, DesktopAndApartmentFailuresAreReportedInOrder) {
  desk.attach_error = "OpenInputDesktop failed (Access is denied. (0x80070005)); OpenDesktopW(Default) also failed "
                      "(Access is denied. (0x80070005))";
  desk.mta_error = "Catastrophic failure (0x8000FFFF)";
  CuResult r = run(R"(["list_windows",null])");
  EXPECT_EQ(r.output, "could not attach to the interactive input desktop: " + *desk.attach_error);
  desk.attach_error.reset();
  r = run(R"(["list_windows",null])");
  EXPECT_EQ(r.output, "could not initialize the process COM MTA: Catastrophic failure (0x8000FFFF)");
  r = run(R"({"op":"finish","args":{"ok":true,"text":""}})");
  EXPECT_EQ(r.output, "could not initialize the process COM MTA: Catastrophic failure (0x8000FFFF)");
  EXPECT_EQ(desk.count("observe"), 0u);
}

TEST_F(Gates, FinishAnswersOkAndLeavesEverythingRunning) {
  set_breaker_values_for_testing({3, now_ms(), false});
  CuResult r = run(R"({"op":"finish","args":{"ok":false,"text":"whatever"}})", "fin");
  EXPECT_EQ(r, (CuResult{"fin", CuStatus::Ok, "", "finish", std::nullopt, std::nullopt}));
  EXPECT_EQ(breaker_values(), (BreakerValues{3, now_ms(), false}));
  EXPECT_EQ(run(R"(["list_windows",null])").status, CuStatus::Ok);
}

constexpr std::string_view kActNext = R"({"op":"act","args":{"window":"setup","element":"Next","verb":"click"}})";

TEST_F(Gates, TheBreakerOpensRegroundsAndPausesAsACallerMeetsIt) {
  desk.act_results["click"] = {true, false, "the click did not land"};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(run(kActNext).output, "the click did not land");
  EXPECT_EQ(desk.count("act "), 3u);

  // Open, not regrounded: refused without acting, twice over; the count stays 3.
  for (int i = 0; i < 2; ++i) {
    CuResult r = run(kActNext);
    EXPECT_EQ(r.output,
              "circuit_breaker_requires_regrounding: 3 consecutive actions failed. Re-observe or capture the target, "
              "diagnose the changed state, then issue one corrected attempt.");
  }
  EXPECT_EQ(desk.count("act "), 3u);
  EXPECT_EQ(breaker_values().consecutive_failures, 3u);
  // read_state is an act like any other at the gate.
  EXPECT_EQ(run(R"({"op":"act","args":{"window":"setup","element":"","verb":"read_state"}})").status,
            CuStatus::Failed);

  // A successful observe regrounds: the next act runs.
  EXPECT_EQ(run(R"({"op":"observe","args":{"window":"setup"}})").status, CuStatus::Ok);
  EXPECT_EQ(breaker_values(), (BreakerValues{0, now_ms(), true}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(run(kActNext).output, "the click did not land");
  CuResult paused = run(kActNext);
  EXPECT_EQ(paused.output,
            "circuit breaker: 3 consecutive actions failed \xE2\x80\x94 paused for a human. Reset to continue.");
  auto state = presence::current_presence();
  ASSERT_TRUE(std::holds_alternative<presence::Prompt>(state));
  EXPECT_EQ(std::get<presence::Prompt>(state).message.substr(0, 22), "3 attempted changes fa");
  // Observing again does not help; list_windows still runs.
  EXPECT_EQ(run(R"({"op":"observe","args":{"window":"setup"}})").status, CuStatus::Ok);
  EXPECT_EQ(run(R"(["list_windows",null])").status, CuStatus::Ok);
  EXPECT_EQ(run(kActNext).output, paused.output);

  // Time does: 120 001 ms after the last failure the act runs, and succeeds.
  now_ms() += 120001;
  desk.act_results.clear();
  CuResult ok = run(kActNext);
  EXPECT_EQ(ok.status, CuStatus::Ok);
  EXPECT_EQ(breaker_values(), (BreakerValues{0, now_ms() - 120001, false}));
}

TEST_F(Gates, ActsThatNeverActedDoNotCount) {
  // Not found, a stale id, and a refusal before acting: none of them counts.
  desk.act_results["type"] = {false, false, "no element e99"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(run(R"({"op":"act","args":{"window":"setup","element":"Missing","verb":"click"}})").status,
              CuStatus::Failed);
    EXPECT_EQ(run(R"({"op":"act","args":{"window":"setup","element":"e1","verb":"click"}})").status,
              CuStatus::Failed);
    EXPECT_EQ(run(R"({"op":"act","args":{"window":"setup","element":"Next","verb":"type","value":"x"}})").status,
              CuStatus::Failed);
  }
  EXPECT_EQ(breaker_values().consecutive_failures, 0u);
}

TEST_F(Gates, AnInputThreadFaultLeavesAsTheFatalType) {
  desk.physical_click_behaviour = [](desktop::ScreenPoint) -> common::Status {
    throw desktop::ThreadFault("input thread stopped");
  };
  try {
    (void)run(R"({"op":"act","args":{"window":"setup","element":"@150,150","verb":"clickcoord"}})");
    FAIL() << "no exception";
  } catch (const CuFatalError& e) {
    EXPECT_STREQ(e.what(), "input thread stopped");
  }
}

}  // namespace
}  // namespace agent_core
