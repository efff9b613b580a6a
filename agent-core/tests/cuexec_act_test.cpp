// act: the generation check, the lookup and its hints, acting and the state
// after it, acts at a coordinate, read_state, and the changes the caller
// never saw.
#include <gtest/gtest.h>

#include "cuexec/operations.h"
#include "cuexec_fake_desktop.h"

namespace agent_core {
namespace {

using testing_support::element;
using testing_support::ExecutorTest;
using testing_support::unfenced;
using namespace std::chrono_literals;

TEST(ElementReference, GenerationCheckAppliesToIdsOnly) {
  struct Case {
    std::string_view element;
    std::optional<std::uint64_t> generation;
    bool ok;
  };
  for (const Case& c : {Case{"e5", std::nullopt, false}, Case{"e5", 4, false}, Case{"e5", 7, true},
                        Case{"e99999999999", std::nullopt, false}, Case{"Next", std::nullopt, true},
                        Case{"e5x", std::nullopt, true}, Case{"E5", std::nullopt, true},
                        Case{" e5", std::nullopt, true}, Case{"e", std::nullopt, true}}) {
    EXPECT_EQ(element_generation_ok(c.element, c.generation, 7), c.ok) << c.element;
  }
}

TEST(ElementReference, CoordinatesNeedTwoNumbersAroundTheFirstComma) {
  struct Case {
    std::string_view element;
    std::optional<std::pair<int, int>> point;
  };
  for (const Case& c : {Case{"@100,200", std::pair{100, 200}}, Case{" @ 100 , 200 ", std::pair{100, 200}},
                        Case{"@-5,+7", std::pair{-5, 7}}, Case{"@100;200", std::nullopt},
                        Case{"@100,200,5", std::nullopt}, Case{"@100", std::nullopt},
                        Case{"@2147483648,0", std::nullopt}, Case{"100,200", std::nullopt}}) {
    auto p = parse_coordinate_reference(c.element);
    ASSERT_EQ(p.has_value(), c.point.has_value()) << c.element;
    if (p) {
      EXPECT_EQ(std::pair(p->x, p->y), *c.point) << c.element;
    }
  }
}

class Act : public ExecutorTest {
 protected:
  void SetUp() override {
    ExecutorTest::SetUp();
    auto& w = desk.add_window(10, "Product Setup", "setup.exe", {0, 0, 400, 300});
    w.elements = {element("Next", "button", {300, 250, 60, 20}), element("Cancel", "button", {200, 250, 60, 20})};
  }

  // Observes and answers the generation the caller saw.
  std::string observe_generation() {
    const std::string text = unfenced(run(R"({"op":"observe","args":{"window":"setup"}})").wire);
    return text.substr(std::string("ENGINE_GENERATION ").size(), text.find('\n') - 18);
  }

  CuResult act(std::string_view element, std::string_view verb, std::string_view extra = "") {
    return run(std::string(R"({"op":"act","args":{"window":"setup","element":")") + std::string(element) +
               R"(","verb":")" + std::string(verb) + "\"" + std::string(extra) + "}}");
  }
};

TEST_F(Act, AStaleOrMissingGenerationIsRefusedBeforeAnyInput) {
  const std::string gen = observe_generation();
  CuResult r = act("e1", "click");
  EXPECT_EQ(r.output, "stale element id 'e1': expected ENGINE_GENERATION " + gen +
                          ", got missing; observe again before acting");
  r = act("e1", "click", R"(,"generation":12345678)");
  EXPECT_EQ(r.output, "stale element id 'e1': expected ENGINE_GENERATION " + gen +
                          ", got 12345678; observe again before acting");
  EXPECT_EQ(desk.count("session"), 0u);
  // The context stayed cached: the generation still holds.
  r = act("e1", "click", ",\"generation\":" + gen);
  EXPECT_EQ(r.status, CuStatus::Ok) << r.output;
  EXPECT_EQ(r.output, "click done");
}

TEST_F(Act, ActingFocusesLooksUpActsPausesAndShowsTheStateAfter) {
  const std::string gen = observe_generation();
  desk.on_act = [&](const std::string& name, const std::string&) {
    if (name == "Next") desk.windows[10].elements.push_back(element("I accept", "checkbox", {10, 10, 20, 20}));
  };
  desk.journal.clear();
  CuResult r = act("Next", "click");
  EXPECT_EQ(r.status, CuStatus::Ok);
  EXPECT_EQ(r.output, "click done");
  EXPECT_EQ(desk.journal, (std::vector<std::string>{"attach", "observe", "session", "focus", "lookup Next 1500",
                                                    "observe", "act Next click ", "observe"}));
  EXPECT_EQ(desk.pauses, (std::vector<std::chrono::milliseconds>{400ms}));
  EXPECT_EQ(unfenced(r.wire),
            "ENGINE_GENERATION " + gen +
                "\nDELTA (changes since the last screen you saw \xE2\x80\x94 listed lines are new/changed elements, "
                "`-eN` means element eN was removed; everything else is unchanged and still there):\ne3 checkbox "
                "\"I accept\"");
  EXPECT_EQ(breaker_values().consecutive_failures, 0u);
}

TEST_F(Act, BackgroundActsSkipTheFocus) {
  desk.journal.clear();
  (void)act("Next", "invoke", R"(,"background":true)");
  EXPECT_EQ(desk.count("focus"), 0u);
}

TEST_F(Act, AnElementThatIsNotFoundGetsTheHintAndIsNotCounted) {
  CuResult r = act("Instal", "click");
  EXPECT_EQ(r.output, "no element matched 'Instal' in \"Product Setup\" (2 elements); nothing similar is present "
                      "\xE2\x80\x94 the control may not be rendered yet (re-Observe), or Capture for a visual check.");
  EXPECT_EQ(r.wire, "");
  const std::string gen = observe_generation();
  r = act("e9", "click", ",\"generation\":" + gen);
  EXPECT_EQ(r.output, "element id 'e9' is no longer present in \"Product Setup\" (2 elements); re-Observe and use the "
                      "replacement id");
  EXPECT_EQ(desk.count("act "), 0u);
}

TEST_F(Act, ALookupEndedByTheKillSwitchSaysSo) {
  desk.during_lookup = [](desktop::DesktopContext& c) { c.abort->store(true); };
  CuResult r = act("Next", "click");
  EXPECT_EQ(r.output, "act stopped by the kill switch at the machine (Ctrl+Alt+Q)");
  EXPECT_EQ(desk.count("act "), 0u);
  EXPECT_EQ(breaker_values().consecutive_failures, 0u);
}

TEST_F(Act, AFailedActReportsItsOutermostMessageAndCounts) {
  desk.act_results["toggle"] = {true, false, "Toggle pattern unavailable"};
  CuResult r = act("Next", "toggle");
  EXPECT_EQ(r, (CuResult{"op-1", CuStatus::Failed, "", "Toggle pattern unavailable", std::nullopt, std::nullopt}));
  EXPECT_EQ(breaker_values().consecutive_failures, 1u);
  desk.act_results["toggle"] = {false, false, "no element e1"};
  (void)act("Next", "toggle");
  EXPECT_EQ(breaker_values().consecutive_failures, 1u);
}

TEST_F(Act, AFailedReobservationStillAnswersWithTheLastList) {
  (void)observe_generation();
  desk.on_act = [&](const std::string&, const std::string&) { desk.windows[10].observe_fails = true; };
  CuResult r = act("Next", "click");
  EXPECT_EQ(r.status, CuStatus::Ok);
  const std::string text = unfenced(r.wire);
  EXPECT_EQ(text.substr(text.find('\n') + 1), "e1 button \"Next\"\ne2 button \"Cancel\"");
}

TEST_F(Act, ReadStateObservesWithoutActingOrRegrounding) {
  set_breaker_values_for_testing({2, now_ms(), false});
  CuResult r = act("ignored", "read_state", R"(,"generation":1,"value":"x","background":true)");
  EXPECT_EQ(r.status, CuStatus::Ok);
  EXPECT_EQ(r.output, "read_state");
  EXPECT_NE(unfenced(r.wire).find("e1 button \"Next\""), std::string::npos);
  EXPECT_EQ(desk.count("session"), 0u);
  EXPECT_EQ(breaker_values(), (BreakerValues{2, now_ms(), false}));
}

TEST_F(Act, ChangesTheCallerNeverSawReachTheNextDelta) {
  (void)observe_generation();
  // Cancel vanishes while the lookup watches, and a banner comes and goes
  // unseen; the lookup then finds nothing.
  desk.during_lookup = [&](desktop::DesktopContext& c) {
    auto& els = desk.windows[10].elements;
    els.push_back(element("Banner"));
    (void)desk.observe_window(c);
    els = {element("Next", "button", {300, 250, 60, 20})};
  };
  EXPECT_EQ(act("Missing", "click").status, CuStatus::Failed);
  desk.during_lookup = nullptr;
  const std::string text = unfenced(run(R"({"op":"observe","args":{"window":"setup"}})").wire);
  EXPECT_EQ(text.substr(text.rfind('\n') + 1), "-e2");
}

TEST_F(Act, CoordinateVerbs) {
  struct Case {
    std::string_view element;
    std::string_view verb;
    std::string_view extra;
    CuStatus status;
    std::string_view output;
    std::vector<std::string> input;  // the journal after the visual note
  };
  const Case cases[] = {
      {"@100,200", "click", R"(,"background":true)", CuStatus::Ok, "clickcoord:uia", {"click 100,200"}},
      {"@150,150", "clickcoord", "", CuStatus::Ok, "clickcoord:physical-verified@150,150",
       {"topmost? 150,150", "physical 150,150"}},
      {"@150,150", "type", R"(,"value":"C:\\Apps")", CuStatus::Ok, "type@150,150",
       {"window itself? 150,150", "click 150,150", "foreground", "paste C:\\Apps"}},
      {"@150,150", "press", R"(,"value":"ctrl+a")", CuStatus::Ok, "press(ctrl+a)@150,150",
       {"window itself? 150,150", "click 150,150", "foreground", "chord ctrl+a"}},
      {"@10,20", "drag", R"(,"value":"300,400")", CuStatus::Ok, "drag@10,20->300,400",
       {"topmost? 10,20", "topmost? 300,400", "foreground", "drag 10,20 by 290,380"}},
      {"@10,20", "drag", R"(,"value":"300")", CuStatus::Ok, "drag@10,20->300,0",
       {"topmost? 10,20", "topmost? 300,0", "foreground", "drag 10,20 by 290,-20"}},
      {"@10,20", "rightclick", "", CuStatus::Failed,
       "unsupported coordinate verb 'rightclick' (use click / type / press / drag)", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.verb) + " " + std::string(c.element));
    desk.journal.clear();
    desk.pauses.clear();
    set_breaker_values_for_testing({});
    CuResult r = act(c.element, c.verb, c.extra);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
    auto visual = std::find(desk.journal.begin(), desk.journal.end(), "visual " + std::string(c.verb));
    ASSERT_NE(visual, desk.journal.end());
    std::vector<std::string> input(visual + 1, desk.journal.end());
    if (c.status == CuStatus::Ok) {
      ASSERT_FALSE(input.empty());
      EXPECT_EQ(input.back(), "observe");
      input.pop_back();
      EXPECT_EQ(desk.pauses.back(), 400ms);
    }
    EXPECT_EQ(input, c.input);
    if (c.verb == "type" || c.verb == "press") {
      EXPECT_EQ(desk.pauses, (std::vector<std::chrono::milliseconds>{120ms, 400ms}));
    }
    // Acted in every case: a failure counts.
    EXPECT_EQ(breaker_values().consecutive_failures, c.status == CuStatus::Failed ? 1u : 0u);
  }
}

TEST_F(Act, CoordinateActsStayOnTheTarget) {
  desk.covered = [](desktop::ScreenPoint p) { return p.x > 350; };  // a decoy over the right edge
  for (auto [element, verb, value] : {std::tuple{"@360,50", "type", "secret"}, std::tuple{"@360,50", "press", "enter"},
                                      std::tuple{"@360,50", "clickcoord", ""}, std::tuple{"@10,10", "drag", "380,10"}}) {
    SCOPED_TRACE(verb);
    desk.journal.clear();
    set_breaker_values_for_testing({});
    CuResult r = act(element, verb, std::string(R"(,"value":")") + value + "\"");
    const std::string point = std::string(verb) == "drag" ? "380,10" : "360,50";
    EXPECT_EQ(r.output, "refusing physical click at " + point + ": the requested window is not topmost at that point");
    EXPECT_EQ(breaker_values().consecutive_failures, 1u);
    for (const std::string& j : desk.journal) {
      EXPECT_TRUE(j.rfind("paste", 0) != 0 && j.rfind("chord", 0) != 0 && j.rfind("physical", 0) != 0 &&
                  j.rfind("drag", 0) != 0 && j.rfind("click ", 0) != 0)
          << j;
    }
  }
}

TEST_F(Act, CoordinateActsInBackgroundOrWithoutTakeoverAreNotCounted) {
  for (std::string_view verb : {"type", "press", "clickcoord", "doubleclick", "rightclick", "drag"}) {
    CuResult r = act("@100,200", verb, R"(,"background":true)");
    EXPECT_EQ(r.output, "background mode can't '" + std::string(verb) +
                            "' at a coordinate (needs foreground/synthesized input); run this step in foreground or "
                            "use an element selector + UIA verb");
  }
  EXPECT_EQ(breaker_values().consecutive_failures, 0u);
  desk.focus_stolen = true;
  CuResult r = act("@100,200", "type", R"(,"value":"x")");
  EXPECT_EQ(r.output, "refusing to type: focus elsewhere");
  EXPECT_EQ(breaker_values().consecutive_failures, 1u);
  EXPECT_EQ(desk.count("paste"), 0u);
}

TEST_F(Act, APhysicalClickErrorFailsTheAct) {
  desk.physical_click_behaviour = [](desktop::ScreenPoint) {
    return common::Status(common::make_error("cursor verification failed: requested 5,5, Windows reports 0,0"));
  };
  CuResult r = act("@5,5", "clickcoord");
  EXPECT_EQ(r.output, "cursor verification failed: requested 5,5, Windows reports 0,0");
}

}  // namespace
}  // namespace agent_core
