// Acting on the windows an installer opens over its own window, through a
// real sim_app on the stand-in desktop: its owned dialog and its popups take
// the pointer as the window itself does; any other window at the point
// refuses it.
#include <gtest/gtest.h>

#include "act_fixture.h"
#include "desktop/pointer_input.h"
#include "platform/window.h"

namespace desktop::testing {
namespace {

// The dialog's Yes button lies over the window's own product list item; the
// Help and Tip windows (always on top) cover the item's centre.
constexpr platform::WinPoint kYes{700, 494};
constexpr const char* kRefusedAtYes =
    "error: refusing physical click at 700,494: the requested window is not topmost at that point";
constexpr const char* kRefusedAtProduct =
    "error: refusing physical click at 800,510: the requested window is not topmost at that point";

class OwnedDialogTest : public MaintenanceTest {
 protected:
  platform::WindowHandle open_confirm() {
    EXPECT_EQ(text_of(act("Remove", "invoke")), "invoke");
    return dt::find_window_by_title("Confirm");
  }

  std::string status() {
    auto state = dt::element_state(window_, "status");
    EXPECT_TRUE(state.ok());
    return state.ok() ? str(*state, "name") : std::string();
  }

  // This act's mouse events: their flags, each checked to have reached
  // `element` of `hwnd`.
  std::vector<std::int64_t> mouse_flags_since(std::int64_t from, platform::WindowHandle hwnd,
                                              const std::string& element) {
    std::vector<std::int64_t> flags;
    for (auto& line : lines_since(from, "mouse")) {
      flags.push_back(num(line, "flags"));
      EXPECT_EQ(num(line, "hwnd"), static_cast<std::int64_t>(hwnd)) << common::json::write(line);
      EXPECT_EQ(str(line, "element"), element) << common::json::write(line);
    }
    return flags;
  }
};

TEST_F(OwnedDialogTest, TheDialogIsListedAndStaysAboveItsOwnerBroughtForward) {
  const platform::WindowHandle confirm = open_confirm();
  ASSERT_NE(confirm, 0u);
  ASSERT_EQ(platform::window_owner(confirm), window_);
  (void)observe_window(ctx());
  const ElementEntry* yes = resolve_element_reference(ctx(), "Yes");
  ASSERT_NE(yes, nullptr);
  EXPECT_EQ(yes->element.source, kSourcePopup);

  // Minimised, restored and made the foreground window: the owner still
  // lies under its dialog.
  force_foreground(window_);
  EXPECT_EQ(platform::foreground_window(), window_);
  EXPECT_EQ(platform::window_from_point(kYes), confirm);
}

TEST_F(OwnedDialogTest, PointerVerbsOnTheDialogsButtonReachThatButton) {
  struct Case {
    const char* verb;
    const char* text;
    std::vector<std::int64_t> mouse_flags;
    bool answers_the_dialog;  // Yes was pressed: the dialog went and the status says so
  } cases[] = {
      {"scroll", "scroll(-3)", {0x0800}, false},
      {"rightclick", "rightclick", {0x0008, 0x0010}, false},
      {"clickcoord", "clickcoord", {0x0002, 0x0004}, true},
      {"click", "clickcoord:uia", {}, true},
  };
  for (const Case& c : cases) {
    platform::WindowHandle confirm = dt::find_window_by_title("Confirm");
    if (confirm == 0) confirm = open_confirm();
    ASSERT_NE(confirm, 0u) << c.verb;
    ASSERT_TRUE(dt::take_foreground(window_).ok());
    std::int64_t from = next_seq();
    ActOutcome out = act("Yes", c.verb);
    EXPECT_TRUE(out.acted) << c.verb;
    EXPECT_EQ(text_of(out), c.text) << c.verb;
    EXPECT_EQ(mouse_flags_since(from, confirm, "yes"), c.mouse_flags) << c.verb;
    std::vector<std::string> invoked;
    for (auto& line : lines_since(from, "uia_invoke")) {
      invoked.push_back(std::to_string(num(line, "hwnd")) + "/" + str(line, "element"));
    }
    EXPECT_EQ(invoked, c.mouse_flags.empty() ? std::vector<std::string>{std::to_string(confirm) + "/yes"}
                                             : std::vector<std::string>{})
        << c.verb;
    EXPECT_EQ(dt::find_window_by_title("Confirm") == 0, c.answers_the_dialog) << c.verb;
    if (c.answers_the_dialog) {
      EXPECT_EQ(status(), "Removed") << c.verb;
    }
    // The window's own item under the dialog was never chosen.
    EXPECT_NE(status(), "Product selected") << c.verb;
  }
}

TEST_F(OwnedDialogTest, APopupOfTheApplicationTakesThePointer) {
  EXPECT_EQ(text_of(act("Tips", "invoke")), "invoke");
  const platform::WindowHandle tip = dt::find_window_by_title("Tip");
  ASSERT_NE(tip, 0u);
  std::int64_t from = next_seq();
  EXPECT_EQ(text_of(act("Got it", "clickcoord")), "clickcoord");
  EXPECT_EQ(mouse_flags_since(from, tip, "gotit"), (std::vector<std::int64_t>{0x0002, 0x0004}));
}

TEST_F(OwnedDialogTest, AnotherWindowOfTheApplicationAtThePointRefuses) {
  // Help is neither owned by the window nor a popup.
  EXPECT_EQ(text_of(act("Help", "invoke")), "invoke");
  ASSERT_NE(dt::find_window_by_title("Acme Tools Help"), 0u);
  std::int64_t from = next_seq();
  for (const char* verb : {"clickcoord", "scroll", "rightclick", "drag"}) {
    ActOutcome out = act("Acme Tools 5.2", verb);
    EXPECT_TRUE(out.acted) << verb;
    EXPECT_EQ(text_of(out), kRefusedAtProduct) << verb;
  }
  EXPECT_TRUE(lines_since(from, "mouse").empty());
  EXPECT_TRUE(lines_since(from, "posted").empty());
  EXPECT_EQ(status(), "Ready");
}

TEST_F(OwnedDialogTest, AnotherApplicationsWindowOverTheDialogRefuses) {
  ASSERT_NE(open_confirm(), 0u);
  auto decoy = dt::raise_decoy_window(R"({"title": "Decoy", "rect": [650, 470, 100, 40], "topmost": true})");
  ASSERT_TRUE(decoy.ok());
  std::int64_t from = next_seq();
  for (const char* verb : {"clickcoord", "scroll", "rightclick"}) {
    ActOutcome out = act("Yes", verb);
    EXPECT_TRUE(out.acted) << verb;
    EXPECT_EQ(text_of(out), kRefusedAtYes) << verb;
  }
  EXPECT_TRUE(lines_since(from, "mouse").empty());
  EXPECT_TRUE(lines_since(from, "posted").empty());
  EXPECT_NE(dt::find_window_by_title("Confirm"), 0u);
}

}  // namespace
}  // namespace desktop::testing
