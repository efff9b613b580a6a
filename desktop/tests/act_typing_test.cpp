// Typing, clipboard and the click means through a real sim_app sign-in form.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "act_fixture.h"
#include "lib/act_typing.h"
#include "platform/clipboard.h"

namespace desktop::testing {
namespace {

using namespace std::string_literals;

bool is_clipboard_event(const Value& line) { return SceneTest::str(line, "event").rfind("clipboard_", 0) == 0; }

TEST_F(LoginTest, PasteRestoresTheEarlierTextAndLeavesNoTypedText) {
  ASSERT_TRUE(dt::put_clipboard(platform::kCfUnicodeText, unicode_block(u"keep\0"s)).ok());
  EXPECT_EQ(text_of(act("User", "type", "alice")), "type:verified");
  EXPECT_EQ(element_value("user"), "alice");
  wait_for_clipboard_restore();
  EXPECT_EQ(clipboard_text(), "keep");

  // Without an earlier text the clipboard is emptied afterwards.
  ASSERT_TRUE(dt::put_clipboard(platform::kCfBitmap, {1, 2, 3}).ok());
  EXPECT_EQ(text_of(act("User", "type", "!")), "type:verified");
  wait_for_clipboard_restore();
  EXPECT_EQ(clipboard_text(), "<none>");
}

TEST_F(LoginTest, ACopyMadeBeforeTheRestoreIsKeptAndPastesWaitForTheRestore) {
  ASSERT_TRUE(dt::put_clipboard(platform::kCfUnicodeText, unicode_block(u"keep\0"s)).ok());
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  set_pause_for_testing([this, open](std::chrono::milliseconds d) {
    if (d.count() == 600) open.wait();
    now_ms_ += d.count();
  });
  EXPECT_EQ(text_of(act("User", "type", "one")), "type:verified");
  // A second paste while the first restore is pending waits for it.
  std::string second;
  std::thread typist([&] { second = text_of(act("User", "type", "two")); });
  ASSERT_TRUE(dt::put_clipboard(platform::kCfUnicodeText, unicode_block(u"user copy\0"s)).ok());
  gate.set_value();
  typist.join();
  EXPECT_EQ(second, "type:verified");
  wait_for_clipboard_restore();
  // The first restore saw the user's copy and left it; the second paste saved
  // that copy and put it back.
  EXPECT_EQ(clipboard_text(), "user copy");
  EXPECT_EQ(element_value("user"), "onetwo");
}

TEST_F(LoginTest, AClipboardHeldElsewhereFallsBackToKeyEvents) {
  ASSERT_TRUE(dt::hold_clipboard(true).ok());
  std::int64_t from = next_seq();
  std::int64_t start = now_ms_;
  EXPECT_EQ(text_of(act("User", "type", "b\xF0\x9F\x98\x80")), "type:verified");  // a letter and an emoji
  EXPECT_EQ(element_value("user"), "b\xF0\x9F\x98\x80");
  std::vector<std::pair<std::int64_t, std::int64_t>> keys;
  for (auto& line : lines_since(from, "key")) keys.emplace_back(num(line, "scan"), num(line, "flags"));
  EXPECT_EQ(keys, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                      {'b', 4}, {'b', 6}, {0xD83D, 4}, {0xD83D, 6}, {0xDE00, 4}, {0xDE00, 6}}));
  // Forty failed opens (saving, then writing), 10 ms after each.
  EXPECT_GE(now_ms_ - start, 400);
  ASSERT_TRUE(dt::hold_clipboard(false).ok());
}

TEST_F(LoginTest, PasswordsAreTypedAsKeyEventsNeverThroughTheClipboard) {
  std::int64_t from = next_seq();
  EXPECT_EQ(text_of(act("Password", "type", "s3cret")), "type:focused");
  auto lines = lines_since(from);
  EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), is_clipboard_event));
  EXPECT_EQ(lines_since(from, "key").size(), 12u);
  EXPECT_EQ(element_value("secret"), "s3cret");
}

TEST_F(LoginTest, TypingChecksAndRefusals) {
  // Text already there does not count as typed: only a changed value verifies.
  EXPECT_EQ(text_of(act("User", "set_value", "abc")), "set_value:verified");
  EXPECT_EQ(text_of(act("User", "type", "")),
            "error: type verification failed: target value did not contain the requested text (requestedChars=0, "
            "beforeChars=3, observedChars=3)");
  // A window that cannot be brought to the front gets no keystrokes.
  const ElementEntry* user = resolve_element_reference(ctx(), "User");
  ASSERT_NE(user, nullptr);
  std::uint32_t user_id = user->id;
  auto chat = dt::raise_decoy_window(R"({"title": "Chat", "rect": [0, 0, 50, 50]})");
  ASSERT_TRUE(chat.ok());
  ASSERT_TRUE(dt::take_foreground(*chat).ok());
  ASSERT_TRUE(platform::show_window(window_, platform::ShowCommand::Hide));
  std::int64_t from = next_seq();
  start_act_session(ctx());
  for (const char* verb : {"press", "type"}) {
    ActOutcome refused = act_on_element(ctx(), ActRequest{user_id, verb, "enter"});
    EXPECT_TRUE(refused.acted);
    EXPECT_EQ(text_of(refused),
              "error: refusing to type: could not bring the target window to the foreground (another app \xE2\x80\x94 "
              "possibly one you are using \xE2\x80\x94 currently has focus). Re-observe and retry; keystrokes are "
              "never sent to an unconfirmed window.");
  }
  EXPECT_TRUE(lines_since(from, "key").empty());
}

TEST_F(LoginTest, ValuesThatDoNotStickAndWindowsThatAreGone) {
  // The application rewrites the value: fifteen checks 100 ms apart, then the error.
  std::int64_t start = now_ms_;
  EXPECT_EQ(text_of(act("Code", "set_value", "1234")),
            "error: set_value verification failed: target value did not equal the requested text (requestedChars=4, "
            "observedChars=4)");
  EXPECT_EQ(now_ms_ - start, 1400);
  // The window went with its application: its handle no longer reads.
  const ElementEntry* ok = resolve_element_reference(ctx(), "OK");
  ASSERT_NE(ok, nullptr);
  std::uint32_t ok_id = ok->id;
  start_act_session(ctx());
  ASSERT_TRUE(dt::forget_app(static_cast<std::uint32_t>(pid_)).ok());
  ActOutcome out = act_on_element(ctx(), ActRequest{ok_id, "clickcoord", ""});
  EXPECT_TRUE(out.acted);
  EXPECT_EQ(text_of(out).rfind("error: could not resolve target window: ", 0), 0u) << text_of(out);
}

TEST_F(LoginTest, TypingStopsWhenTheConfirmedWindowIsNoLongerInFront) {
  // The element takes the focus, but the window confirmed in front before
  // (here another one) is not the foreground's root any more.
  auto other = dt::raise_decoy_window(R"({"title": "Chat", "rect": [0, 0, 50, 50]})");
  ASSERT_TRUE(other.ok());
  const ElementEntry* user = resolve_element_reference(ctx(), "User");
  ASSERT_NE(user, nullptr);
  std::int64_t from = next_seq();
  auto typed = type_into_element(user->element, "x", *other);
  ASSERT_FALSE(typed.ok());
  EXPECT_EQ(typed.error().text, "refusing to type: the target window lost foreground focus");
  EXPECT_TRUE(lines_since(from, "key").empty());
  EXPECT_EQ(element_value("user"), "");
}

TEST_F(LoginTest, ClickMeansAndCentres) {
  // The smallest clickable element under the point answers with its pattern.
  std::int64_t from = next_seq();
  EXPECT_EQ(text_of(act("Row", "click")), "clickcoord:uia");
  auto calls = lines_since(from, "uia_invoke");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(str(calls[0], "element"), "inner");
  // No pattern and no clickable element: the button messages go to the window.
  from = next_seq();
  EXPECT_EQ(text_of(act("User", "click")), "clickcoord:postmessage");
  auto posted = lines_since(from, "posted");
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(num(posted[0], "msg"), 0x0201);
  EXPECT_EQ(num(posted[0], "wparam"), 1);
  EXPECT_EQ(num(posted[0], "lparam"), (52 << 16) | 170);  // client (170, 52)
  EXPECT_EQ(num(posted[1], "msg"), 0x0202);
  EXPECT_EQ(num(posted[1], "wparam"), 0);
  // Pattern verbs, and invoke's order of patterns.
  EXPECT_EQ(text_of(act("Row", "select")), "select");
  EXPECT_EQ(text_of(act("Row", "invoke")), "select");
  EXPECT_EQ(text_of(act("Row", "scroll_to")), "scroll_into_view");
  EXPECT_EQ(text_of(act("Domain", "expand")), "expand");
  EXPECT_EQ(text_of(act("Domain", "invoke")), "expand");
  EXPECT_EQ(text_of(act("OK", "invoke")), "invoke");
  // Invoke without any of its patterns clicks the centre.
  from = next_seq();
  EXPECT_EQ(text_of(act("User", "invoke")), "click(sendinput)");
  EXPECT_EQ(lines_since(from, "mouse").size(), 2u);

  // An element without width cannot be clicked.
  ElementEntry flat;
  flat.id = 4242;
  flat.element.name = "Flat";
  flat.element.role = "button";
  flat.element.rect = ScreenRect{120, 220, 0, 24};
  ctx().entries.push_back(flat);
  start_act_session(ctx());
  ActOutcome out = act_on_element(ctx(), ActRequest{4242, "click", ""});
  EXPECT_TRUE(out.acted);
  EXPECT_EQ(text_of(out), "error: refused 'click' on e4242: element has invalid bounds 0x24");
  // Without a UI Automation reference invoke and select click the centre;
  // other UI Automation verbs are refused.
  flat.element.rect.w = 10;
  flat.id = 4243;
  ctx().entries.push_back(flat);
  EXPECT_EQ(text_of(act_on_element(ctx(), ActRequest{4243, "select", ""})), "click(coord)");
  EXPECT_EQ(text_of(act_on_element(ctx(), ActRequest{4243, "toggle", ""})),
            "error: verb 'toggle' requires a UIA element");
  EXPECT_EQ(text_of(act_on_element(ctx(), ActRequest{4243, "type", "x"})),
            "error: refusing element-targeted type without a UIA element; use an explicit coordinate action");
}

}  // namespace
}  // namespace desktop::testing
