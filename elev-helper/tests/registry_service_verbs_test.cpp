// apply_change_hklm against the stand-in registry and service_control against
// the fake service controller, both driven through the request gate with
// signed requests; the exact answers, change records and sc argument lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "actions/registry.h"
#include "actions/registry_values.h"
#include "elev-helper/gate.h"
#include "elev-helper/protected_services.h"
#include "elev-helper/registry_service.h"
#include "elev_signing.h"
#include "fake_programs.h"
#include "platform/registry.h"
#include "reg_sandbox.h"
#include "test_platform.h"

namespace {

using elevation::ApplyChangeHklm;
using elevation::ChangeJson;
using elevation::ElevResponse;
using elevation::ServiceControl;
using elevation::ServiceControlAction;
using platform::reg_testing::Call;
using platform::reg_testing::Fault;
using platform::reg_testing::FaultAction;
using Args = std::vector<std::string>;

const actions::RegistryTarget kTarget{"SOFTWARE\\Kx\\App", "Setting"};
const std::string kLabel = "HKLM\\SOFTWARE\\Kx\\App\\Setting";
const std::string kAbsent = R"({"existed":false})";
const std::string kDword7 = R"({"existed":true,"typ":4,"bytes_hex":"07000000"})";

ElevResponse refusal(std::string text) { return ElevResponse{false, std::move(text), std::nullopt}; }

// One elevated request at a time, each with an op_id of its own.
class SignedVerbTest : public ::testing::Test {
 protected:
  ElevResponse run(elevation::Verb verb) {
    return elev::execute_elevated_request(cloud.sign("op-" + std::to_string(next_op++), std::move(verb)),
                                          cloud.verification_key(), guard);
  }

  kx_test::CloudKey cloud = kx_test::CloudKey::fresh();
  elev::ReplayGuard guard;
  int next_op = 0;
};

// --- apply_change_hklm --------------------------------------------------------

class ApplyChangeHklmTest : public SignedVerbTest {
 protected:
  ElevResponse apply(std::string kind, std::string value, const actions::RegistryTarget& t = kTarget) {
    return run(ApplyChangeHklm{t.subkey, t.name, std::move(kind), std::move(value)});
  }
  void put(const actions::RegistryValue& v, const actions::RegistryTarget& t = kTarget) {
    ASSERT_TRUE(actions::write_registry_value(t, v).ok());
  }
  std::string state(const actions::RegistryTarget& t = kTarget) {
    auto s = actions::read_registry_value(t);
    EXPECT_TRUE(s.ok());
    return s.ok() ? actions::registry_snapshot_json(s.value()) : "unreadable";
  }
  void plan(Fault f) { ASSERT_TRUE(platform::reg_testing::inject_fault(f).ok()); }
  std::size_t unfired() { return platform::reg_testing::clear_faults().value(); }

  kx_test::RegSandbox sandbox;
};

TEST_F(ApplyChangeHklmTest, SetSzWritesUtf16WithTerminatorAndReportsTheChange) {
  EXPECT_EQ(apply("set_sz", "abc"),
            (ElevResponse{true, "applied (reversible, elevated)",
                          ChangeJson{kLabel, "set", kAbsent, R"({"existed":true,"typ":1,"bytes_hex":"6100620063000000"})",
                                     "kept"}}));
  EXPECT_EQ(state(), R"({"existed":true,"typ":1,"bytes_hex":"6100620063000000"})");
}

TEST_F(ApplyChangeHklmTest, SetDwordAcceptsSurroundingSpaceAndAPlusSign) {
  put(actions::registry_dword(7));
  EXPECT_EQ(apply("set_dword", "  42 \t"),
            (ElevResponse{true, "applied (reversible, elevated)",
                          ChangeJson{kLabel, "set", kDword7, R"({"existed":true,"typ":4,"bytes_hex":"2a000000"})",
                                     "kept"}}));
  EXPECT_EQ(state(), R"({"existed":true,"typ":4,"bytes_hex":"2a000000"})");

  EXPECT_TRUE(apply("set_dword", "+4294967295").ok);
  EXPECT_EQ(state(), R"({"existed":true,"typ":4,"bytes_hex":"ffffffff"})");
}

TEST_F(ApplyChangeHklmTest, DeleteReportsTheOldValueAndIgnoresTheValueText) {
  put(actions::registry_dword(7));
  EXPECT_EQ(apply("delete", "whatever"),
            (ElevResponse{true, "applied (reversible, elevated)", ChangeJson{kLabel, "delete", kDword7, kAbsent, "kept"}}));
  EXPECT_EQ(state(), kAbsent);
  // Deleting what is not there is a verified deletion too.
  EXPECT_EQ(apply("delete", ""),
            (ElevResponse{true, "applied (reversible, elevated)", ChangeJson{kLabel, "delete", kAbsent, kAbsent, "kept"}}));
}

TEST_F(ApplyChangeHklmTest, BadKindsAndNumbersAreRefusedBeforeAnyRegistryAccess) {
  struct Case {
    std::string kind, value, message;
  };
  const Case cases[] = {
      {"SET_SZ", "abc", "unknown kind 'SET_SZ'"},
      {"set_multi_sz", "abc", "unknown kind 'set_multi_sz'"},
      {"", "1", "unknown kind ''"},
      {"set_dword", "0x10", "set_dword value '0x10' is not a number"},
      {"set_dword", "-1", "set_dword value '-1' is not a number"},
      {"set_dword", "4294967296", "set_dword value '4294967296' is not a number"},
      {"set_dword", " 4 2 ", "set_dword value ' 4 2 ' is not a number"},
      {"set_dword", "", "set_dword value '' is not a number"},
      {"set_dword", "+", "set_dword value '+' is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.value);
#ifndef _WIN32  // planned faults exist only in the stand-in registry
    // Any registry call on the target's key would consume this.
    plan(Fault{Call::Open, kTarget.subkey, std::nullopt, 1, FaultAction::Fail, 0, 0, {}});
    plan(Fault{Call::Create, kTarget.subkey, std::nullopt, 1, FaultAction::Fail, 0, 0, {}});
#endif
    EXPECT_EQ(apply(c.kind, c.value), refusal(c.message));
#ifndef _WIN32
    EXPECT_EQ(unfired(), 2u);
#endif
    EXPECT_EQ(state(), kAbsent);
  }
}

TEST_F(ApplyChangeHklmTest, GateRefusalsCarryTheChangeRecordAndTouchNothing) {
  const actions::RegistryTarget system{"SYSTEM\\CurrentControlSet\\Control", "Flag"};
  put(actions::registry_dword(7), system);
  struct Case {
    actions::RegistryTarget target;
    std::string label, before, gate_text;
  };
  const Case cases[] = {
      {system, "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Flag", kDword7,
       "refused: HKLM\\system is system-critical and out of scope"},
      {{"SOFTWARE\\*", "v"}, "HKLM\\SOFTWARE\\*\\v", kAbsent, "refused: wildcard registry targets are not allowed"},
      {{"", "v"}, "HKLM\\\\v", kAbsent, "refused: empty registry subkey"},
      {{"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", "Userinit"},
       "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\Userinit", kAbsent,
       "refused: Winlogon\\Userinit is boot-critical"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(apply("set_dword", "1", c.target),
              (ElevResponse{false, "refused by gate: " + c.gate_text,
                            ChangeJson{c.label, "set", c.before, c.before, "refused"}}));
    EXPECT_EQ(state(c.target), c.before);
  }
}

TEST_F(ApplyChangeHklmTest, AValueThatDoesNotReadBackIsRolledBack) {
  KX_SKIP_ON_WINDOWS("planned faults of the stand-in registry");
  put(actions::registry_dword(7));
  // Another writer replaces the value right after our write.
  plan(Fault{Call::SetValue, kTarget.subkey, kTarget.name, 1, FaultAction::SetAfter, 0, platform::kRegDword,
             {9, 0, 0, 0}});
  EXPECT_EQ(apply("set_sz", "new"),
            (ElevResponse{false,
                          "auto-rolled-back: post-change verification failed for " + kLabel +
                              "; auto-rolled-back (restored)",
                          ChangeJson{kLabel, "set", kDword7, kDword7, "rolled_back"}}));
  EXPECT_EQ(state(), kDword7);
}

TEST_F(ApplyChangeHklmTest, AFailedReadBackIsRolledBack) {
  KX_SKIP_ON_WINDOWS("planned faults of the stand-in registry");
  put(actions::registry_dword(7));
  // Opens: our before-read, the change's snapshot, then its read-back.
  plan(Fault{Call::Open, kTarget.subkey, std::nullopt, 3, FaultAction::Fail, 1450, 0, {}});
  EXPECT_EQ(apply("set_dword", "8"),
            (ElevResponse{false,
                          "auto-rolled-back: verify error for " + kLabel + ": RegOpenKeyEx failed: 1450; auto-rolled-back",
                          ChangeJson{kLabel, "set", kDword7, kDword7, "rolled_back"}}));
  EXPECT_EQ(state(), kDword7);
}

TEST_F(ApplyChangeHklmTest, FailuresBeforeOrDuringTheWriteAreErrors) {
  KX_SKIP_ON_WINDOWS("planned faults of the stand-in registry");
  struct Case {
    Fault fault;
    std::string text;
  };
  const Case cases[] = {
      {Fault{Call::SetValue, kTarget.subkey, kTarget.name, 1, FaultAction::Fail, 5, 0, {}},
       "error: apply " + kLabel + ": RegSetValueEx failed: 5"},
      {Fault{Call::Open, kTarget.subkey, std::nullopt, 2, FaultAction::Fail, 5, 0, {}},
       "error: snapshot " + kLabel + ": RegOpenKeyEx failed: 5"},
  };
  put(actions::registry_dword(7));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    plan(c.fault);
    EXPECT_EQ(apply("set_dword", "8"), (ElevResponse{false, c.text, ChangeJson{kLabel, "set", kDword7, kDword7, "error"}}));
    EXPECT_EQ(state(), kDword7);
    EXPECT_EQ(unfired(), 0u);
  }
}

TEST_F(ApplyChangeHklmTest, AnUnreadableBeforeStateCountsAsAbsent) {
  KX_SKIP_ON_WINDOWS("planned faults of the stand-in registry");
  put(actions::registry_dword(7));
  plan(Fault{Call::Open, kTarget.subkey, std::nullopt, 1, FaultAction::Fail, 5, 0, {}});
  EXPECT_EQ(apply("set_dword", "8"),
            (ElevResponse{true, "applied (reversible, elevated)",
                          ChangeJson{kLabel, "set", kAbsent, R"({"existed":true,"typ":4,"bytes_hex":"08000000"})",
                                     "kept"}}));
}

// --- service names ------------------------------------------------------------

TEST(ProtectedServicesTest, MatchesTrimmedLowercasedNamesExactly) {
  for (std::string_view name : {"lsass", "LSASS", "  lsass  ", "\tWinLogon\n", "EventLog", "TrustedInstaller"}) {
    EXPECT_TRUE(elev::is_protected_service(name)) << name;
  }
  for (std::string_view name : {"lsass.exe", "lsas", "l sass", "", "Spooler", "TavrelonAgent"}) {
    EXPECT_FALSE(elev::is_protected_service(name)) << name;
  }
}

TEST(ProtectedServicesTest, NameRefusalsComeInOrder) {
  struct Case {
    std::string name;
    std::optional<std::string> refusal;
  };
  const std::string spaced_257 = std::string(250, ' ') + "Spooler";
  const Case cases[] = {
      {"", "refused: empty service name"},
      {" \t\r\n", "refused: empty service name"},
      {std::string(257, 'a'), "refused: invalid service name"},
      {spaced_257, "refused: invalid service name"},
      {std::string(250, ' ') + "lsass\r", "refused: invalid service name"},
      {std::string("Spo\0oler", 8), "refused: invalid service name"},
      {"Spooler\r", "refused: invalid service name"},
      {"Spo\nler", "refused: invalid service name"},
      {" LSASS ", "refused: ' LSASS ' is a system-critical service"},
      {std::string(256, 'a'), std::nullopt},
      {"lsass.exe", std::nullopt},
      {"  Spooler  ", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(elev::service_name_refusal(c.name), c.refusal) << c.name.size();
  }
}

// --- service_control ----------------------------------------------------------

class ServiceControlTest : public SignedVerbTest {
 protected:
  void SetUp() override { fakes.install("sc", "fake_sc"); }

  // One line per service: name, state, start type, pending count, transition.
  void services(const std::string& table) { fakes.write("sc.services", table); }
  std::vector<Args> calls() const { return fakes.calls("sc"); }
  ElevResponse control(std::string name, ServiceControlAction action) {
    return run(ServiceControl{std::move(name), action});
  }

  kx_test::fake::FakeProgramDir fakes;
};

Args query(const std::string& name) { return {"query", name}; }

TEST_F(ServiceControlTest, StopOfARunningServiceIsVerified) {
  services("Spooler\tRUNNING\tauto\t0\t0\n");
  EXPECT_EQ(control("Spooler", ServiceControlAction::Stop),
            (ElevResponse{true, "service 'Spooler' is stopped (verified)",
                          ChangeJson{"Spooler", "stop", R"({"state":"running"})", R"({"state":"stopped"})", "kept"}}));
  EXPECT_EQ(calls(), (std::vector<Args>{query("Spooler"), {"stop", "Spooler"}, query("Spooler"), query("Spooler")}));
}

TEST_F(ServiceControlTest, StartWaitsThroughThePendingState) {
  services("Spooler\tSTOPPED\tdemand\t0\t2\n");
  EXPECT_EQ(control("Spooler", ServiceControlAction::Start),
            (ElevResponse{true, "service 'Spooler' is running (verified)",
                          ChangeJson{"Spooler", "start", R"({"state":"stopped"})", R"({"state":"running"})", "kept"}}));
  // Two queries still pending, the third finds it running, then the final check.
  EXPECT_EQ(calls(), (std::vector<Args>{query("Spooler"), {"start", "Spooler"}, query("Spooler"), query("Spooler"),
                                        query("Spooler"), query("Spooler")}));
}

TEST_F(ServiceControlTest, TheNameReachesScExactlyAsReceived) {
  const std::string name = "  Spooler  ";
  services(name + "\tRUNNING\tauto\t0\t0\n");
  ElevResponse r = control(name, ServiceControlAction::Stop);
  EXPECT_EQ(r.message, "service '  Spooler  ' is stopped (verified)");
  ASSERT_TRUE(r.change);
  EXPECT_EQ(r.change->target, name);
  EXPECT_EQ(calls(), (std::vector<Args>{query(name), {"stop", name}, query(name), query(name)}));
}

TEST_F(ServiceControlTest, AServiceAlreadyInTheStateRunsNoCommand) {
  services("Spooler\tRUNNING\tauto\nFax\tSTOPPED\tdemand\n");
  EXPECT_EQ(control("Spooler", ServiceControlAction::Start),
            (ElevResponse{true, "service 'Spooler' was already running", std::nullopt}));
  EXPECT_EQ(control("Fax", ServiceControlAction::Stop),
            (ElevResponse{true, "service 'Fax' was already stopped", std::nullopt}));
  EXPECT_EQ(calls(), (std::vector<Args>{query("Spooler"), query("Fax")}));
}

TEST_F(ServiceControlTest, AStateThatCannotBeReadRefusesBeforeAnyChange) {
  // Missing (sc fails with 1060), and pending (no settled state to restore).
  services("Spooler\tSTART_PENDING\tauto\t-1\t0\n");
  EXPECT_EQ(control("Nope", ServiceControlAction::Start),
            refusal("refused: could not snapshot service 'Nope' before start"));
  EXPECT_EQ(control("Spooler", ServiceControlAction::Stop),
            refusal("refused: could not snapshot service 'Spooler' before stop"));
  EXPECT_EQ(calls(), (std::vector<Args>{query("Nope"), query("Spooler")}));
}

TEST_F(ServiceControlTest, RefusedNamesNeverReachSc) {
  struct Case {
    std::string name, message;
  };
  const Case cases[] = {
      {"   ", "refused: empty service name"},
      {std::string(257, 's'), "refused: invalid service name"},
      {"Spooler\n", "refused: invalid service name"},
      {"LSASS", "refused: 'LSASS' is a system-critical service"},
      {"  lsass ", "refused: '  lsass ' is a system-critical service"},
      {"TavrelonAgent", "refused: 'TavrelonAgent' is part of the Tavrelon support rail"},
      {" kxagentelevhelper\t", "refused: ' kxagentelevhelper\t' is part of the Tavrelon support rail"},
  };
  for (const Case& c : cases) {
    for (auto action : {ServiceControlAction::Start, ServiceControlAction::Stop, ServiceControlAction::Disable}) {
      EXPECT_EQ(control(c.name, action), refusal(c.message));
    }
  }
  EXPECT_TRUE(calls().empty());
}

TEST_F(ServiceControlTest, StartTypeChangesRunScConfigAndCarryNoRecord) {
  services("Spooler\tRUNNING\tauto\n");
  struct Case {
    ServiceControlAction action;
    std::string word, sc_word;
  };
  const Case cases[] = {{ServiceControlAction::Disable, "disable", "disabled"},
                        {ServiceControlAction::Manual, "manual", "demand"},
                        {ServiceControlAction::Auto, "auto", "auto"}};
  for (const Case& c : cases) {
    fakes.write("sc.calls", "");
    EXPECT_EQ(control("Spooler", c.action), (ElevResponse{true, "service 'Spooler': " + c.word + " ok", std::nullopt}));
    EXPECT_EQ(calls(), (std::vector<Args>{{"config", "Spooler", "start=", c.sc_word}}));
    EXPECT_NE(fakes.read("sc.services").find("\t" + c.sc_word + "\t"), std::string::npos);
  }
  // sc writes its failure to standard output; the answer quotes standard error.
  EXPECT_EQ(control("Nope", ServiceControlAction::Auto),
            (ElevResponse{false, "service 'Nope': auto failed: ", std::nullopt}));
}

// --- start and stop that do not take, with the waits shortened: a wait of 0
// seconds makes exactly one query ----------------------------------------------

constexpr elev::ServiceWaits kOneQueryWaits{0, std::chrono::milliseconds(0)};

TEST_F(ServiceControlTest, AStartRefusedBySc) {
  services("Spooler\tSTOPPED\tdisabled\n");
  EXPECT_EQ(elev::run_service_control(ServiceControl{"Spooler", ServiceControlAction::Start}, kOneQueryWaits),
            (ElevResponse{false, "service 'Spooler' did not remain running; verification failed",
                          ChangeJson{"Spooler", "start", R"({"state":"stopped"})", R"({"state":"stopped"})",
                                     "not_applied"}}));
  EXPECT_EQ(calls(), (std::vector<Args>{query("Spooler"), {"start", "Spooler"}, query("Spooler"), query("Spooler")}));
}

TEST_F(ServiceControlTest, AStartStuckPendingIsReversedAndTheFailedReversalReported) {
  // Pending for ever, in either direction.
  services("Spooler\tSTOPPED\tdemand\t0\t-1\n");
  EXPECT_EQ(elev::run_service_control(ServiceControl{"Spooler", ServiceControlAction::Start}, kOneQueryWaits),
            (ElevResponse{false, "service 'Spooler' did not remain running; verification failed",
                          ChangeJson{"Spooler", "start", R"({"state":"stopped"})", R"({"state":"unknown"})",
                                     "error"}}));
  // The reversal of a start is a stop, waited for, then one more query.
  EXPECT_EQ(calls(), (std::vector<Args>{query("Spooler"), {"start", "Spooler"}, query("Spooler"), query("Spooler"),
                                        {"stop", "Spooler"}, query("Spooler"), query("Spooler")}));
}

// A service controller that answers call n from the files seq.<n>.out,
// seq.<n>.err and seq.<n>.exit, for histories the fake's table cannot play.
class ScriptedScTest : public ::testing::Test {
 protected:
  void SetUp() override { fakes.install("sc", "fake_sequenced_sc"); }
  void answer(int n, const std::string& state_word, const std::string& err = "", int exit_code = 0) {
    fakes.write("seq." + std::to_string(n) + ".out",
                state_word.empty() ? "" : "SERVICE_NAME: Spooler\n        STATE              : 4  " + state_word + "\n");
    fakes.write("seq." + std::to_string(n) + ".err", err);
    fakes.write("seq." + std::to_string(n) + ".exit", std::to_string(exit_code));
  }
  std::string calls() const { return fakes.read("seq.calls"); }

  kx_test::fake::FakeProgramDir fakes;
};

TEST_F(ScriptedScTest, AStopThatDoesNotSettleIsRolledBack) {
  answer(1, "RUNNING");                                   // before
  answer(2, "STOP_PENDING", "  stop was slow\r\n");       // sc stop
  answer(3, "STOP_PENDING");                              // the wait
  answer(4, "STOP_PENDING");                              // after: unknown
  answer(5, "START_PENDING");                             // sc start, the way back
  answer(6, "RUNNING");                                   // its wait
  answer(7, "RUNNING");                                   // its confirmation
  answer(8, "RUNNING");                                   // the final state
  EXPECT_EQ(elev::run_service_control(ServiceControl{"Spooler", ServiceControlAction::Stop}, kOneQueryWaits),
            (ElevResponse{false, "service 'Spooler' did not remain stopped; stop was slow",
                          ChangeJson{"Spooler", "stop", R"({"state":"running"})", R"({"state":"running"})",
                                     "rolled_back"}}));
  EXPECT_EQ(calls(),
            "query Spooler\nstop Spooler\nquery Spooler\nquery Spooler\nstart Spooler\nquery Spooler\n"
            "query Spooler\nquery Spooler\n");
}

TEST_F(ScriptedScTest, AReversalThatFailsIsAnError) {
  answer(1, "STOPPED");
  answer(2, "", "", 0);       // sc start accepted
  answer(3, "START_PENDING");  // the wait
  answer(4, "RUNNING");        // after: it got there only after the wait
  answer(5, "", "access denied", 5);  // sc stop, the way back, fails
  answer(6, "RUNNING");        // the final state; no wait for a failed command
  EXPECT_EQ(elev::run_service_control(ServiceControl{"Spooler", ServiceControlAction::Start}, kOneQueryWaits),
            (ElevResponse{false, "service 'Spooler' did not remain running; verification failed",
                          ChangeJson{"Spooler", "start", R"({"state":"stopped"})", R"({"state":"running"})",
                                     "error"}}));
  EXPECT_EQ(calls(), "query Spooler\nstart Spooler\nquery Spooler\nquery Spooler\nstop Spooler\nquery Spooler\n");
}

}  // namespace
