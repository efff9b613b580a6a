// Input on the stand-in desktop as the system routes it, against a real
// sim_app process: the cursor, clicks through the Z order, keys to the
// focused element, posted messages, input blocking and the key state.
#include <algorithm>

#include "common/text.h"
#include "desktop_fixture.h"
#include "platform/clipboard.h"
#include "platform/hresult.h"
#include "platform/overlay_surface.h"
#include "platform/synthetic_input.h"

namespace platform::desktop_test {
namespace {

class InputTest : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    pid_ = start_scene("wizard.json", "Acme Tools Setup");
    wizard_ = dt::find_window_by_title("Acme Tools Setup");
  }

  void click(std::int32_t x, std::int32_t y) {
    ASSERT_TRUE(set_cursor_pos({x, y}).ok());
    InputEvent events[] = {MouseEvent{kMouseLeftDown, 0}, MouseEvent{kMouseLeftUp, 0}};
    EXPECT_EQ(send_input(events).inserted, 2u);
  }

  void keys(std::initializer_list<KeyEvent> list) {
    std::vector<InputEvent> events(list.begin(), list.end());
    EXPECT_EQ(send_input(events).inserted, events.size());
  }

  std::string page() {
    auto state = dt::read_state();
    for (const auto& w : *state->find("windows")->as_array()) {
      if (w.find("hwnd")->as_u64() == wizard_) {
        auto i = *w.find("page")->as_i64();
        return *(*w.find("pages")->as_array())[static_cast<std::size_t>(i)].find("name")->as_string();
      }
    }
    return {};
  }

  std::string value_of(const std::string& id) {
    auto e = dt::element_state(wizard_, id);
    if (!e.ok()) return "<" + e.error().text + ">";
    const auto* v = e->find("value");
    return v && v->as_string() ? *v->as_string() : "";
  }

  // Clicks through the first pages to the install-location edit.
  void to_location_page() {
    click(845, 644);  // Next (400+400+45, 200+430+14)
    ASSERT_EQ(page(), "licence");
    click(30, 0 + 200 + 390);  // outside the window: nothing
    click(400 + 20 + 5, 200 + 380 + 10);  // the licence check box
    click(845, 644);
    ASSERT_EQ(page(), "location");
  }

  pid_t pid_ = 0;
  WindowHandle wizard_ = 0;
};

TEST_F(InputTest, CursorStaysOnTheMonitors) {
  struct Case {
    WinPoint asked, got;
  } cases[] = {
      {{100, 100}, {100, 100}}, {{-50, 20}, {0, 20}}, {{5000, 5000}, {1919, 1079}}, {{1920, 0}, {1919, 0}}};
  for (const Case& c : cases) {
    ASSERT_TRUE(set_cursor_pos(c.asked).ok());
    EXPECT_EQ(*get_cursor_pos(), c.got) << c.asked.x << "," << c.asked.y;
  }
}

TEST_F(InputTest, ClicksHitTheTopWindowAndTheSmallestElement) {
  to_location_page();
  // A decoy raised over Next takes the click; a click-through overlay does not.
  auto decoy = dt::raise_decoy_window(R"({"title": "Decoy", "rect": [830, 620, 60, 60]})");
  ASSERT_TRUE(decoy.ok());
  click(845, 644);
  EXPECT_EQ(page(), "location");
  EXPECT_EQ(foreground_window(), *decoy);

  // A click on the wizard, below the decoy in the Z order, raises it first.
  click(400 + 20 + 10, 200 + 100 + 10);
  EXPECT_EQ(foreground_window(), wizard_);
  EXPECT_EQ(enum_top_windows().front(), wizard_);
  auto folder = dt::element_state(wizard_, "path");
  EXPECT_EQ(folder->find("focused")->as_bool() ? *folder->find("focused")->as_bool() : false, true);
  ASSERT_TRUE(register_overlay_class("KXAgentCursorOverlay"));
  auto overlay = create_overlay_window(0x080800A8, "KXAgentCursorOverlay", "", kWsPopup, WinRect{800, 600, 896, 696});
  ASSERT_TRUE(overlay.ok());
  EXPECT_EQ(enum_top_windows().front(), overlay->handle());
  EXPECT_EQ(window_from_point({845, 644}), wizard_);
  click(845, 644);
  EXPECT_EQ(page(), "progress");
  EXPECT_EQ(foreground_window(), wizard_);
}

TEST_F(InputTest, ADisabledWindowSwallowsClicks) {
  // 0x08000000 is WS_DISABLED: the owner of a modal dialog.
  auto disabled = dt::raise_decoy_window(R"({"title": "Owner", "rect": [800, 600, 200, 100], "style": 134217728})");
  ASSERT_TRUE(disabled.ok());
  EXPECT_EQ(window_from_point({845, 644}), wizard_);
  click(845, 644);
  EXPECT_EQ(page(), "welcome");
  EXPECT_EQ(foreground_window(), wizard_);
}

TEST_F(InputTest, TypingPastingAndEnterReachTheFocusedElement) {
  to_location_page();
  click(400 + 20 + 10, 200 + 100 + 10);  // into the folder edit: it takes the focus
  // Unicode keys, one astral character as its two surrogate units.
  std::u16string typed = u"\\x\U0001F600";
  std::vector<InputEvent> events;
  for (char16_t u : typed) {
    events.push_back(KeyEvent{0, u, kKeyEventUnicode});
    events.push_back(KeyEvent{0, u, kKeyEventUnicode | kKeyEventKeyUp});
  }
  EXPECT_EQ(send_input(events).inserted, events.size());
  EXPECT_EQ(value_of("path"), "C:\\Program Files\\Acme\\x" + common::utf16_to_utf8(u"\U0001F600"));

  // Ctrl+V pastes the clipboard's text up to its first 0 unit...
  std::vector<std::uint8_t> block{'A', 0, 'B', 0, 0, 0, 'Z', 0};
  ASSERT_TRUE(dt::put_clipboard(kCfUnicodeText, block).ok());
  keys({{kVkControl, 0, 0}, {'V', 0, 0}, {'V', 0, kKeyEventKeyUp}, {kVkControl, 0, kKeyEventKeyUp}});
  EXPECT_EQ(value_of("path").substr(value_of("path").size() - 2), "AB");
  // ... or to the end of a block that has none.
  ASSERT_TRUE(dt::put_clipboard(kCfUnicodeText, {'C', 0, 'D', 0}).ok());
  keys({{kVkControl, 0, 0}, {'V', 0, 0}, {'V', 0, kKeyEventKeyUp}, {kVkControl, 0, kKeyEventKeyUp}});
  EXPECT_EQ(value_of("path").substr(value_of("path").size() - 4), "ABCD");
  EXPECT_EQ(journal("pasted").size(), 2u);

  // Enter in the edit presses the default button.
  keys({{kVkReturn, 0, 0}, {kVkReturn, 0, kKeyEventKeyUp}});
  EXPECT_EQ(page(), "progress");
}

TEST_F(InputTest, KeysGoNowhereWithoutTheForeground) {
  to_location_page();
  click(400 + 20 + 10, 200 + 100 + 10);
  auto decoy = dt::raise_decoy_window(R"({"title": "Decoy", "rect": [0, 0, 100, 100]})");
  ASSERT_TRUE(dt::take_foreground(*decoy).ok());
  keys({{0, u'q', kKeyEventUnicode}, {0, u'q', kKeyEventUnicode | kKeyEventKeyUp}});
  EXPECT_EQ(value_of("path"), "C:\\Program Files\\Acme");
  EXPECT_EQ(journal("typed_nowhere").size(), 1u);
}

TEST_F(InputTest, PostedClicksUseClientCoordinates) {
  auto lparam = [](std::int32_t x, std::int32_t y) { return static_cast<std::int64_t>((y << 16) | (x & 0xFFFF)); };
  EXPECT_TRUE(post_message(wizard_, kWmLButtonDown, kMkLButton, lparam(445, 444)));
  EXPECT_TRUE(post_message(wizard_, kWmLButtonUp, 0, lparam(445, 444)));
  EXPECT_EQ(page(), "licence");
  // Posting to a window that is gone fails with the system's error.
  EXPECT_FALSE(post_message(0x9999, kWmLButtonDown, kMkLButton, 0));
  EXPECT_EQ(last_win32_error_code(), kWin32InvalidWindowHandle);
  // A window that ignores posted messages still queues them.
  auto deaf = dt::raise_decoy_window(
      R"({"title": "Deaf", "rect": [0, 0, 200, 100], "accepts_posted": false,
          "elements": [{"id": "ok", "type": "button", "name": "OK", "rect": [10, 10, 50, 20], "patterns": ["invoke"]}]})");
  EXPECT_TRUE(post_message(*deaf, kWmLButtonDown, kMkLButton, lparam(20, 20)));
  auto posted = journal("posted");
  ASSERT_EQ(posted.size(), 3u);
  const bool* handled = posted.back().find("handled")->as_bool();
  ASSERT_NE(handled, nullptr);
  EXPECT_FALSE(*handled);
}

TEST_F(InputTest, BlockingIsCountedAndKeyStateCombinesHeldAndSyntheticKeys) {
  EXPECT_TRUE(block_input(true));
  EXPECT_TRUE(block_input(false));
  // Blocked elsewhere, nothing is inserted and the thread's error says why.
  ASSERT_TRUE(dt::hold_input_block(true).ok());
  InputEvent down[] = {MouseEvent{kMouseLeftDown, 0}};
  auto refused = send_input(down);
  EXPECT_EQ(refused.inserted, 0u);
  EXPECT_EQ(refused.last_error, kWin32AccessDenied);
  EXPECT_EQ(last_win32_error_code(), kWin32AccessDenied);
  ASSERT_TRUE(dt::hold_input_block(false).ok());
  auto state = dt::read_state();
  EXPECT_EQ(state->find("block_calls")->as_u64(), std::optional<std::uint64_t>(2));

  EXPECT_FALSE(is_key_down(kVkControl));
  ASSERT_TRUE(dt::hold_key(kVkControl, true).ok());
  ASSERT_TRUE(dt::hold_key(kVkMenu, true).ok());
  keys({{'Q', 0, 0}});
  EXPECT_TRUE(is_key_down(kVkControl));
  EXPECT_TRUE(is_key_down(kVkMenu));
  EXPECT_TRUE(is_key_down('Q'));
  EXPECT_EQ(get_async_key_state('Q') & 0x8000, 0x8000);
  keys({{'Q', 0, kKeyEventKeyUp}});
  ASSERT_TRUE(dt::hold_key(kVkControl, false).ok());
  EXPECT_FALSE(is_key_down('Q'));
  EXPECT_FALSE(is_key_down(kVkControl));
}

}  // namespace
}  // namespace platform::desktop_test
