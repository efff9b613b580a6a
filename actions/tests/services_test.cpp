// sc wrappers against the fake service controller (tests/support/programs/fake_sc).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions/services.h"
#include "fake_programs.h"

namespace actions {
namespace {

using Args = std::vector<std::string>;

class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override { fakes.install("sc", "fake_sc"); }
  // Tab-separated lines: name, state, start type, pending queries, transition.
  void services(const std::string& table) { fakes.write("sc.services", table); }
  std::vector<Args> calls() const { return fakes.calls("sc"); }

  kx_test::fake::FakeProgramDir fakes;
};

TEST_F(ServicesTest, ActionWordsSelectTheCommandLine) {
  struct Case {
    std::string action;
    Args args;
  };
  const std::string name = "  Spooler  ";  // passed as received, spaces and all
  const Case cases[] = {
      {"stop", {"stop", name}},
      {"disable", {"config", name, "start=", "disabled"}},
      {"manual", {"config", name, "start=", "demand"}},
      {"auto", {"config", name, "start=", "auto"}},
      {"start", {"start", name}},
      {"Stop", {"start", name}},
      {"AUTO", {"start", name}},
      {"", {"start", name}},
  };
  for (const Case& c : cases) {
    (void)sc_service_action(name, c.action);
    ASSERT_FALSE(calls().empty());
    EXPECT_EQ(calls().back(), c.args) << "action '" << c.action << "'";
  }
}

TEST_F(ServicesTest, ActionsReachTheServiceController) {
  services("Spooler\tRUNNING\tauto\n");
  auto stop = sc_service_action("Spooler", "stop");
  EXPECT_TRUE(stop.ok) << stop.stdout_text;
  EXPECT_EQ(sc_state_word(sc_query("Spooler").stdout_text), "STOPPED");

  auto again = sc_service_action("Spooler", "stop");
  EXPECT_FALSE(again.ok);
  EXPECT_NE(again.stdout_text.find("FAILED 1062"), std::string::npos);

  EXPECT_TRUE(sc_service_action("Spooler", "disable").ok);
  auto start = sc_service_action("Spooler", "start");
  EXPECT_FALSE(start.ok);
  EXPECT_NE(start.stdout_text.find("FAILED 1058"), std::string::npos);
}

TEST_F(ServicesTest, QueryOfAMissingServiceFails) {
  auto r = sc_query("NoSuchService");
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.stdout_text.starts_with("[SC] EnumQueryServicesStatus:OpenService FAILED 1060:")) << r.stdout_text;
  EXPECT_EQ(calls(), (std::vector<Args>{{"query", "NoSuchService"}}));
}

TEST(ScStateWord, ReadsTheLastWordOfTheFirstStateLine) {
  struct Case {
    std::string text;
    std::optional<std::string> word;
  };
  const Case cases[] = {
      {"\nSERVICE_NAME: Spooler\n        TYPE               : 110  WIN32_OWN_PROCESS\n"
       "        STATE              : 4  RUNNING\n                                (STOPPABLE)\n",
       "RUNNING"},
      {"SERVICE_NAME: x\r\n        STATE              : 2  START_PENDING \r\n", "START_PENDING"},
      {"STATE : 1  STOPPED\nSTATE : 4  RUNNING\n", "STOPPED"},
      // The name line repeats whatever the service is called.
      {"SERVICE_NAME: STATE RUNNING\n        STATE              : 1  STOPPED\n", "STOPPED"},
      {"SERVICE_NAME: RUNNING\n", std::nullopt},
      {"[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(sc_state_word(c.text), c.word) << c.text;
}

// At least one query is made, and one is enough when it settles the wait.
TEST(WaitForServiceState, EndsAfterASingleQueryWhenItCan) {
  struct Case {
    std::string table, service, wanted;
    std::uint64_t timeout;
    bool reached;
  };
  const Case cases[] = {
      {"Spooler\tRUNNING\n", "Spooler", "RUNNING", 3600, true},    // already there
      {"Spooler\tRUNNING\n", "Spoolr", "RUNNING", 3600, false},    // missing service
      {"Spooler\tSTOPPED\n", "Spooler", "RUNNING", 0, false},      // no time to wait
  };
  for (const Case& c : cases) {
    kx_test::fake::FakeProgramDir fakes;
    fakes.install("sc", "fake_sc");
    fakes.write("sc.services", c.table);
    EXPECT_EQ(wait_for_service_state(c.service, c.wanted, c.timeout), c.reached) << c.service;
    EXPECT_EQ(fakes.calls("sc").size(), 1u) << c.service;
  }
}

TEST_F(ServicesTest, WaitFollowsAPendingStateUntilItSettles) {
  services("Spooler\tSTART_PENDING\tauto\t2\n");
  EXPECT_TRUE(wait_for_service_state("Spooler", "RUNNING", 3600));
  EXPECT_EQ(calls().size(), 3u);  // pending, pending, running
}

TEST_F(ServicesTest, WaitGivesUpOnAStateThatNeverSettles) {
  services("Spooler\tSTOP_PENDING\tauto\t-1\n");
  EXPECT_FALSE(wait_for_service_state("Spooler", "STOPPED", 1));
}

// The query output repeats the service's name; neither a state word nor the
// missing-service code inside the name may decide the wait.
TEST_F(ServicesTest, ServiceNameNeverCountsAsStateOrAsMissing) {
  services("RUNNING-agent\tSTOPPED\n"
           "svc1060\tSTART_PENDING\tauto\t1\n");
  EXPECT_FALSE(wait_for_service_state("RUNNING-agent", "RUNNING", 0));
  EXPECT_TRUE(wait_for_service_state("svc1060", "RUNNING", 3600));
  EXPECT_EQ(calls().size(), 3u);
}

// A controller that words its failure differently (another language) is still
// understood by its exit code; the FAILED 1060 line alone is enough too.
TEST(WaitForServiceState, MissingServiceByExitCodeOrFailureLine) {
  struct Case {
    std::string stdout_text;
    std::string exit;
  };
  const Case cases[] = {
      {"[SC] EnumQueryServicesStatus:OpenService FEHLER 1060:\n\nDer angegebene Dienst ist nicht installiert.\n",
       "1060"},
      {"[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\n", "1"},
  };
  for (const Case& c : cases) {
    kx_test::fake::FakeProgramDir fakes;
    fakes.install("sc", "fake_powershell");  // a scripted answer under the name sc
    fakes.write("powershell.stdout", c.stdout_text);
    fakes.write("powershell.exit", c.exit);
    EXPECT_FALSE(wait_for_service_state("Spooler", "RUNNING", 3600));
    EXPECT_EQ(fakes.calls("powershell").size(), 1u);
  }
}

}  // namespace
}  // namespace actions
