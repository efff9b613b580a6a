// Acting on a real sim_app wizard through the stand-in desktop: what the
// application's state became, and what the desktop's journal recorded.
#include <gtest/gtest.h>

#include <dirent.h>

#include <thread>

#include "act_fixture.h"
#include "desktop/input_thread.h"
#include "desktop/pointer_input.h"
#include "eventually.h"
#include "platform/clipboard.h"

namespace desktop::testing {
namespace {

constexpr const char* kRefusedAtNext =
    "refusing physical click at 845,644: the requested window is not topmost at that point";

// Waits in real time (the sim_app keeps real time) until the reference resolves.
bool wait_until_present(DesktopContext& context, const std::string& reference) {
  return kx_test::eventually([&] {
    (void)observe_window(context);
    return resolve_element_reference(context, reference) != nullptr;
  });
}

TEST_F(WizardTest, WizardRunsToItsEndThroughActs) {
  EXPECT_EQ(text_of(act("Next", "click")), "clickcoord:uia");
  ASSERT_TRUE(wait_until_present(ctx(), "I accept the terms"));
  EXPECT_EQ(text_of(act("I accept the terms", "toggle")), "toggle");
  auto accept = dt::element_state(window_, "accept");
  ASSERT_TRUE(accept.ok());
  EXPECT_EQ(str(*accept, "toggle"), "on");
  EXPECT_EQ(text_of(act("Next", "click")), "clickcoord:uia");
  ASSERT_TRUE(wait_until_present(ctx(), "Folder"));
  EXPECT_EQ(text_of(act("Folder", "type", "D:\\Tools")), "type:verified");
  EXPECT_NE(element_value("path").find("D:\\Tools"), std::string::npos);
  EXPECT_EQ(text_of(act("Next", "invoke")), "invoke");
  ASSERT_TRUE(wait_until_present(ctx(), "Finish"));
  EXPECT_EQ(text_of(act("Finish", "invoke")), "invoke");
  EXPECT_EQ(wait_exit(pid_), 0);
}

TEST_F(WizardTest, ClickcoordSendsOneBlockedClickWithItsPauses) {
  std::int64_t from = next_seq();
  ActOutcome out = act("Next", "clickcoord");
  EXPECT_TRUE(out.acted);
  EXPECT_EQ(text_of(out), "clickcoord");
  std::vector<Value> seen;
  for (auto& line : lines_since(from)) {
    std::string e = str(line, "event");
    if (num(line, "pid") == ::getpid() && (e == "block_input" || e == "cursor" || e == "mouse")) seen.push_back(line);
  }
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(str(seen[0], "event"), "block_input");
  EXPECT_TRUE(flag(seen[0], "block"));
  EXPECT_EQ(str(seen[1], "event"), "cursor");
  EXPECT_EQ(num(seen[1], "x"), 845);
  EXPECT_EQ(num(seen[1], "y"), 644);
  EXPECT_EQ(num(seen[2], "flags"), 0x0002);
  EXPECT_EQ(num(seen[2], "t") - num(seen[1], "t"), 30);
  EXPECT_EQ(num(seen[3], "flags"), 0x0004);
  EXPECT_EQ(num(seen[3], "t") - num(seen[2], "t"), 20);
  EXPECT_EQ(str(seen[4], "event"), "block_input");
  EXPECT_FALSE(flag(seen[4], "block"));
  // The press went to the button: the wizard moved on.
  EXPECT_TRUE(wait_until_present(ctx(), "I accept the terms"));
}

TEST_F(WizardTest, PointerVerbsSendTheirEventsAndAnswerTheirTexts) {
  struct Case {
    const char* verb;
    const char* value;
    const char* text;
    std::vector<std::int64_t> mouse_flags;  // this act's mouse events, in order
  } cases[] = {
      {"hover", "", "hover", {0x0001}},
      {"move", "", "hover", {0x0001}},
      {"scroll", "", "scroll(-3)", {0x0800}},
      {"scroll", "5", "scroll(5)", {0x0800}},
      {"scroll", " 5", "scroll(-3)", {0x0800}},
      {"rightclick", "", "rightclick", {0x0008, 0x0010}},
      {"middleclick", "", "middleclick", {0x0020, 0x0040}},
      {"doubleclick", "", "doubleclick", {0x0002, 0x0004, 0x0002, 0x0004}},
      {"drag", "40", "drag(40,0)", {0x0002, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0x0004}},
  };
  for (const Case& c : cases) {
    std::int64_t from = next_seq();
    ActOutcome out = act("Acme Tools Setup", c.verb, c.value);
    EXPECT_TRUE(out.acted) << c.verb;
    EXPECT_EQ(text_of(out), c.text) << c.verb << " '" << c.value << "'";
    std::vector<std::int64_t> flags;
    std::vector<std::int64_t> data;
    for (auto& line : lines_since(from, "mouse")) {
      flags.push_back(num(line, "flags"));
      data.push_back(num(line, "data"));
    }
    EXPECT_EQ(flags, c.mouse_flags) << c.verb;
    if (std::string(c.verb) == "scroll") {
      EXPECT_EQ(data[0], std::string(c.value) == "5" ? 600 : -360);
    }
  }
  // The drag's last position is the start plus the offset.
  std::int64_t from = next_seq();
  ASSERT_EQ(text_of(act("Acme Tools Setup", "drag", "10, -7")), "drag(10,-7)");
  auto cursors = lines_since(from, "cursor");
  ASSERT_EQ(cursors.size(), 11u);
  EXPECT_EQ(num(cursors.front(), "x") + 10, num(cursors.back(), "x"));
  EXPECT_EQ(num(cursors.front(), "y") - 7, num(cursors.back(), "y"));
  EXPECT_EQ(num(cursors[1], "x"), num(cursors.front(), "x") + 1);  // 10 / 10
  EXPECT_EQ(num(cursors[1], "y"), num(cursors.front(), "y"));      // -7 / 10 truncates to 0
}

TEST_F(WizardTest, PatternVerbsAndRefusals) {
  struct Case {
    const char* reference;
    const char* verb;
    const char* value;
    const char* text;
  } cases[] = {
      {"Next", "expand", "", "error: no ExpandCollapse pattern"},
      {"Next", "select", "", "error: no SelectionItem pattern"},
      {"Next", "toggle", "", "error: no Toggle pattern"},
      {"Next", "scroll_to", "", "error: no ScrollItem pattern"},
      {"Next", "set_value", "x", "error: no Value pattern"},
      {"Next", "frob", "", "error: unknown verb 'frob'"},
      {"Next", "focus", "", "focus"},
      {"Next", "press", "shift+tab", "press(shift+tab)"},
  };
  for (const Case& c : cases) {
    ActOutcome out = act(c.reference, c.verb, c.value);
    EXPECT_TRUE(out.acted) << c.verb;
    EXPECT_EQ(text_of(out), c.text) << c.verb;
  }

  // A disabled element refuses the keyboard focus.
  const ElementEntry* back = resolve_element_reference(ctx(), "Back");
  ASSERT_NE(back, nullptr);
  start_act_session(ctx());
  ActOutcome typed = act_on_element(ctx(), ActRequest{back->id, "type", "x"});
  EXPECT_TRUE(typed.acted);
  EXPECT_EQ(text_of(typed), "error: target element refused keyboard focus: 0x80040200");

  ctx().takeover = false;
  for (const char* verb : {"click", "type", "focus"}) {
    ActOutcome out = act_on_element(ctx(), ActRequest{1, verb, ""});
    EXPECT_FALSE(out.acted);
    EXPECT_EQ(text_of(out), "error: silent mode is read-only; enter takeover to act");
  }
  auto focus = focus_window(ctx());
  ASSERT_FALSE(focus.ok());
  EXPECT_EQ(focus.error().text, "silent mode is read-only; enter takeover to act");

  start_act_session(ctx());
  EXPECT_EQ(*focus_window(ctx()), "focus_window");
  ActOutcome missing = act_on_element(ctx(), ActRequest{999, "click", ""});
  EXPECT_FALSE(missing.acted);
  EXPECT_EQ(text_of(missing), "error: no element e999");

  ctx().background = true;
  for (const char* verb : {"type", "press", "clickcoord", "doubleclick", "rightclick", "hover", "move", "drag"}) {
    ActOutcome out = act_on_element(ctx(), ActRequest{ctx().entries.front().id, verb, ""});
    EXPECT_FALSE(out.acted) << verb;
    EXPECT_EQ(text_of(out), std::string("error: background mode can't '") + verb +
                                "' (needs foreground/synthesized input); use set_value or a UIA verb, or run this "
                                "step in foreground");
  }
}

TEST_F(WizardTest, ADecoyOverTheTargetGetsNoPhysicalInput) {
  auto decoy = dt::raise_decoy_window(R"({"title": "Decoy", "rect": [700, 600, 300, 100], "topmost": true})");
  ASSERT_TRUE(decoy.ok());
  std::int64_t from = next_seq();
  for (const char* verb : {"clickcoord", "doubleclick", "rightclick", "middleclick", "scroll", "drag"}) {
    ActOutcome out = act("Next", verb, "");
    EXPECT_TRUE(out.acted) << verb;  // the breaker counts the refusal
    EXPECT_EQ(text_of(out), std::string("error: ") + kRefusedAtNext) << verb;
  }
  EXPECT_TRUE(lines_since(from, "mouse").empty());
  EXPECT_TRUE(lines_since(from, "posted").empty());
  // A pattern still reaches the button: nothing goes through the screen.
  EXPECT_EQ(text_of(act("Next", "click")), "clickcoord:uia");
}

TEST_F(WizardTest, KillSwitchChordStopsTheNextActAndLiftsTheInputBlock) {
  start_act_session(ctx());
  ASSERT_TRUE(kill_switch_watch_running(ctx()));
  std::int64_t from = next_seq();
  block_input();
  for (std::int32_t vk : {0x11, 0x12, 0x51}) ASSERT_TRUE(dt::hold_key(vk, true).ok());
  ASSERT_TRUE(kx_test::eventually([&] { return ctx().abort->load(); }));
  EXPECT_TRUE(kx_test::eventually([&] { return !kill_switch_watch_running(ctx()); }));
  auto blocks = lines_since(from, "block_input");
  ASSERT_FALSE(blocks.empty());
  EXPECT_FALSE(flag(blocks.back(), "block"));
  EXPECT_TRUE(flag(blocks.back(), "ok"));  // the watcher's release lifted our block

  ActOutcome out = act_on_element(ctx(), ActRequest{ctx().entries.front().id, "focus", ""});
  EXPECT_FALSE(out.acted);
  EXPECT_EQ(text_of(out), "error: aborted by kill-switch");
  // The wait for an element stops after its first round.
  EXPECT_EQ(wait_for_element(ctx(), "No such element", std::chrono::milliseconds(1500)), std::nullopt);

  for (std::int32_t vk : {0x11, 0x12, 0x51}) ASSERT_TRUE(dt::hold_key(vk, false).ok());
  start_act_session(ctx());
  EXPECT_FALSE(ctx().abort->load());
  EXPECT_TRUE(kill_switch_watch_running(ctx()));
  EXPECT_EQ(text_of(act_on_element(ctx(), ActRequest{ctx().entries.front().id, "focus", ""})), "focus");
}

std::size_t thread_count() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

TEST_F(WizardTest, RepeatedActsKeepOneWatcherPerContext) {
  start_act_session(ctx());
  std::uint32_t id = ctx().entries.front().id;
  ASSERT_EQ(text_of(act_on_element(ctx(), ActRequest{id, "focus", ""})), "focus");
  std::size_t before = thread_count();
  for (int i = 0; i < 200; ++i) {
    start_act_session(ctx());
    ASSERT_EQ(text_of(act_on_element(ctx(), ActRequest{id, "focus", ""})), "focus");
  }
  // Threads of earlier tests may still be ending; none was added.
  std::size_t after = thread_count();
  EXPECT_LE(after, before);
  // Dropping the context ends its watcher.
  ASSERT_TRUE(kill_switch_watch_running(ctx()));
  context_.reset();
  EXPECT_TRUE(kx_test::eventually([&] { return thread_count() < after; }));
}

TEST_F(WizardTest, AnInputJobThatThrowsStillLiftsItsBlock) {
  std::int64_t from = next_seq();
  EXPECT_THROW(run_on_input_thread([] {
                 InputBlock block;
                 throw std::runtime_error("routine failed half-way");
               }),
               std::runtime_error);
  auto blocks = lines_since(from, "block_input");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_TRUE(flag(blocks[0], "block"));
  EXPECT_FALSE(flag(blocks[1], "block"));
  EXPECT_TRUE(flag(blocks[1], "ok"));
}

TEST_F(WizardTest, WaitForAMissingIdRunsItsRoundsOnTheClock) {
  std::vector<std::int64_t> pauses;
  set_pause_for_testing([&](std::chrono::milliseconds d) {
    pauses.push_back(d.count());
    now_ms_ += d.count();
  });
  EXPECT_EQ(wait_for_element(ctx(), "e999", std::chrono::milliseconds(1500)), std::nullopt);
  EXPECT_EQ(pauses, (std::vector<std::int64_t>{60, 120, 240, 400, 400, 400}));

  pauses.clear();
  const ElementEntry* next = resolve_element_reference(ctx(), "Next");
  ASSERT_NE(next, nullptr);
  const std::uint32_t next_id = next->id;  // the wait replaces the entries
  EXPECT_EQ(wait_for_element(ctx(), "e" + std::to_string(next_id), std::chrono::milliseconds(1500)), next_id);
  EXPECT_TRUE(pauses.empty());
  // Back is disabled on the first page: waited for until the limit.
  EXPECT_EQ(wait_for_element(ctx(), "Back", std::chrono::milliseconds(100)), std::nullopt);
  EXPECT_EQ(pauses, (std::vector<std::int64_t>{60, 120}));
}

TEST_F(WizardTest, HintsNameTheWindowAndTheClosestElements) {
  std::string count = std::to_string(ctx().entries.size());
  EXPECT_EQ(closest_match_hint(ctx(), "e999"), "element id 'e999' is no longer present in \"Acme Tools Setup\" (" +
                                                   count + " elements); re-Observe and use the replacement id");
  std::string hint = closest_match_hint(ctx(), "Cancle");
  EXPECT_EQ(hint.rfind("no element matched 'Cancle' in \"Acme Tools Setup\" (" + count + " elements). Closest: 'Cancel' [button]", 0), 0u)
      << hint;
  EXPECT_EQ(closest_match_hint(ctx(), "line\nbreak").find('\n'), std::string::npos);
}

}  // namespace
}  // namespace desktop::testing
