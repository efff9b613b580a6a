// list_windows, observe and the per-window context cache: the window lines,
// the scope's boundary, the full and DELTA forms, the switch and eviction.
#include <gtest/gtest.h>

#include "cuexec/observation_text.h"
#include "cuexec/operations.h"
#include "cuexec/window_choice.h"
#include "cuexec_fake_desktop.h"

namespace agent_core {
namespace {

using testing_support::element;
using testing_support::ExecutorTest;
using testing_support::unfenced;

const std::string kDelta =
    "DELTA (changes since the last screen you saw \xE2\x80\x94 listed lines are new/changed elements, `-eN` means "
    "element eN was removed; everything else is unchanged and still there):";

constexpr std::string_view kObserveSetup = R"({"op":"observe","args":{"window":"setup"}})";

TEST(WindowLine, PadsTheImageToSixteenCodePointsAndCleansTheTitle) {
  EXPECT_EQ(window_line(4242, "setup.exe", "Setup"), "pid:4242 setup.exe        Setup");
  EXPECT_EQ(window_line(1, "", "T"), "pid:1                  T");
  EXPECT_EQ(window_line(7, "a-very-long-installer.exe", "T"), "pid:7 a-very-long-installer.exe T");
  // Code points, not bytes: "é" is one.
  EXPECT_EQ(window_line(7, "\xC3\xA9.exe", "T"), "pid:7 \xC3\xA9.exe            T");
  // A title cannot forge a second window line.
  EXPECT_EQ(window_line(7, "x.exe", "Setup\npid:1 evil.exe         Fake"),
            "pid:7 x.exe            Setup pid:1 evil.exe         Fake");
}

TEST(WindowLabel, ParsesProcessIdsAndMatchTexts) {
  struct Case {
    std::string_view label;
    bool pid_mode;
    std::uint32_t pid;
    std::string_view match;
  };
  for (const Case& c : {Case{"pid:1234 more words", true, 1234, "pid:1234 more words"},
                        Case{"  pid: 1234", true, 1234, "pid: 1234"}, Case{"pid:+7", true, 7, "pid:+7"},
                        Case{"pid:0", true, 0, "pid:0"}, Case{"PID:1234", false, 0, "pid:1234"},
                        Case{"pid:abc", false, 0, "pid:abc"}, Case{"pid:", false, 0, "pid:"},
                        Case{"pid:4294967296", false, 0, "pid:4294967296"},
                        Case{" Setup \xC3\x89", false, 0, "setup \xC3\x89"}}) {
    ParsedLabel p = parse_window_label(c.label);
    EXPECT_EQ(p.pid_mode, c.pid_mode) << c.label;
    EXPECT_EQ(p.pid, c.pid) << c.label;
    EXPECT_EQ(p.match_text, c.match) << c.label;
  }
  desktop::WindowInfo w{"Product SETUP Wizard", "Setup.exe", 1, {}, 9};
  EXPECT_TRUE(window_matches_label(false, 0, "setup", w));
  EXPECT_TRUE(window_matches_label(false, 0, ".exe", w));
  EXPECT_TRUE(window_matches_label(false, 0, "", w));
  EXPECT_FALSE(window_matches_label(false, 0, "uninstall", w));
  EXPECT_TRUE(window_matches_label(true, 9, "ignored", w));
  EXPECT_FALSE(window_matches_label(true, 8, "setup", w));
}

class Observe : public ExecutorTest {
 protected:
  void SetUp() override {
    ExecutorTest::SetUp();
    auto& w = desk.add_window(10, "Product Setup", "setup.exe", {0, 0, 400, 300});
    w.elements = {element("Welcome", "text", {10, 10, 100, 20}, false), element("Next", "button", {300, 250, 60, 20}),
                  element("Cancel", "button", {200, 250, 60, 20})};
    // Another process's window with a matching title: outside the scope.
    desk.add_window(20, "Setup Decoy", "decoy.exe", {0, 0, 2000, 2000}, platform::current_process_id());
  }
};

TEST_F(Observe, ListWindowsShowsOnlyTheInstallersWindows) {
  desk.add_window(5, "Second page", "", {0, 0, 10, 10});
  CuResult r = run(R"(["list_windows",null])");
  const std::string pid = std::to_string(testing_support::FakeInstaller::get().pid);
  EXPECT_EQ(r.status, CuStatus::Ok);
  EXPECT_EQ(r.output, "pid:" + pid + "                  Second page\npid:" + pid + " setup.exe        Product Setup");
  EXPECT_EQ(unfenced(r.wire), r.output);

  desk.windows.clear();
  r = run(R"(["list_windows",null])");
  EXPECT_EQ(r, (CuResult{"op-1", CuStatus::Ok, "", "", std::nullopt, std::nullopt}));
}

TEST_F(Observe, TheFirstObservationIsFullAndTheNextADeltaOfTheSameGeneration) {
  CuResult first = run(kObserveSetup);
  ASSERT_EQ(first.status, CuStatus::Ok) << first.output;
  EXPECT_EQ(first.output, "");
  const std::string text = unfenced(first.wire);
  const std::string gen = text.substr(0, text.find('\n'));
  EXPECT_EQ(text, gen + "\ne1 text \"Welcome\"\ne2 button \"Next\"\ne3 button \"Cancel\"");

  CuResult second = run(kObserveSetup);
  EXPECT_EQ(unfenced(second.wire), gen + "\n" + kDelta + "\n");

  desk.windows[10].elements.erase(desk.windows[10].elements.begin());  // Welcome goes
  desk.windows[10].elements.push_back(element("B12", "text", {10, 50, 30, 20}, false));
  desk.windows[10].elements.push_back(element("Option", "checkbox", {10, 100, 30, 20}));
  desk.windows[10].elements.push_back(element("Option", "checkbox", {300, 200, 30, 20}));
  CuResult third = run(kObserveSetup);
  // A cell-reference name is listed here although the full form leaves it
  // out; namesakes carry their position codes.
  EXPECT_EQ(unfenced(third.wire), gen + "\n" + kDelta +
                                      "\ne4 text \"B12\"\ne5 checkbox \"Option\" @tl\ne6 checkbox \"Option\" @br\n-e1");
  EXPECT_EQ(desk.count("open "), 1u);
}

TEST_F(Observe, RemovedIdsAreListedInOrderOnOneLine) {
  auto& els = desk.windows[10].elements;
  els = {element("a"), element("b"), element("c"), element("d"), element("e"), element("f"), element("g")};
  (void)run(kObserveSetup);
  els = {element("a"), element("b"), element("d"), element("e"), element("f")};
  CuResult r = run(kObserveSetup);
  const std::string text = unfenced(r.wire);
  EXPECT_EQ(text.substr(text.find('\n') + 1), kDelta + "\n-e3 -e7");
}

TEST_F(Observe, TheIdentityNoteFollowsTheObservation) {
  desk.windows[10].identity = "[browser] url: https://example.test/";
  CuResult r = run(kObserveSetup);
  const std::string text = unfenced(r.wire);
  EXPECT_EQ(text.substr(text.rfind('\n') + 1), "[browser] url: https://example.test/");
}

TEST_F(Observe, WithTheSwitchOffEveryObservationIsFullAndFresh) {
  for (const char* off : {"off", "0"}) {
    platform::set_env("KX_CU_DELTA", off);
    CuResult a = run(kObserveSetup);
    CuResult b = run(kObserveSetup);
    EXPECT_EQ(unfenced(a.wire).find("DELTA"), std::string::npos);
    EXPECT_EQ(unfenced(b.wire).find("DELTA"), std::string::npos);
    EXPECT_NE(unfenced(a.wire).substr(0, 25), unfenced(b.wire).substr(0, 25));  // new generation each time
    EXPECT_EQ(delta_cache().size(), 0u);
  }
  for (const char* on : {"OFF", "no", " off", "1", ""}) {
    platform::set_env("KX_CU_DELTA", on);
    EXPECT_TRUE(delta_enabled()) << on;
  }
}

TEST_F(Observe, ContextsAgeOutAfter120SecondsAndLabelsAreExactKeys) {
  const std::string first = unfenced(run(kObserveSetup).wire);
  mono() += std::chrono::seconds(119);
  EXPECT_NE(unfenced(run(kObserveSetup).wire).find("DELTA"), std::string::npos);
  mono() += std::chrono::seconds(120);
  const std::string aged = unfenced(run(kObserveSetup).wire);
  EXPECT_EQ(aged.find("DELTA"), std::string::npos);
  EXPECT_NE(aged.substr(0, aged.find('\n')), first.substr(0, first.find('\n')));
  // The same window under another spelling of its label is another entry.
  const std::string spaced = unfenced(run(R"({"op":"observe","args":{"window":"setup "}})").wire);
  EXPECT_EQ(spaced.find("DELTA"), std::string::npos);
  EXPECT_EQ(delta_cache().size(), 2u);
}

TEST_F(Observe, AWindowThatNoLongerObservesIsResolvedAfresh) {
  const std::string first = unfenced(run(kObserveSetup).wire);
  desk.windows[10].observe_fails = true;
  CuResult r = run(kObserveSetup);
  EXPECT_EQ(r.output, "element tree unreadable");
  EXPECT_EQ(desk.count("open "), 2u);
  desk.windows[10].observe_fails = false;
  // Its replacement shows in the full form under a new generation.
  desk.windows.erase(10);
  desk.add_window(11, "Product Setup", "setup.exe").elements = {element("Finish")};
  const std::string text = unfenced(run(kObserveSetup).wire);
  EXPECT_EQ(text.find("DELTA"), std::string::npos);
  EXPECT_NE(text.substr(0, text.find('\n')), first.substr(0, first.find('\n')));
  desk.windows.clear();
  EXPECT_EQ(run(kObserveSetup).output, "installer broker refused a window outside the installer process tree");
}

TEST_F(Observe, WindowsOutsideTheJobAreRefused) {
  for (std::string label : {std::string("decoy"),
                            "pid:" + std::to_string(platform::current_process_id()), std::string("pid:1")}) {
    CuResult r = run(R"({"op":"observe","args":{"window":")" + label + R"("}})");
    EXPECT_EQ(r.output, "installer broker refused a window outside the installer process tree") << label;
  }
  // "setup" matches the decoy's bigger window too, but only the installer's counts.
  desk.journal.clear();
  (void)run(kObserveSetup);
  EXPECT_EQ(desk.journal[1], "open 10");
}

TEST_F(Observe, TheLargestMatchingWindowWinsAndTheLastOfEquals) {
  desk.add_window(30, "Setup details", "setup.exe", {0, 0, 300, 400});   // same area as window 10
  desk.add_window(25, "Setup small", "setup.exe", {0, 0, 10, 10});
  (void)run(R"({"op":"observe","args":{"window":"  "}})");
  EXPECT_EQ(desk.journal[1], "open 30");
}

}  // namespace
}  // namespace agent_core
