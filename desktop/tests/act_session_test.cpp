// The act session's overlay, the key chords and the verified click, as the
// stand-in desktop records them.
#include <gtest/gtest.h>

#include <thread>

#include "act_fixture.h"
#include "desktop/key_chord.h"
#include "desktop/pointer_input.h"
#include "eventually.h"
#include "platform/window.h"

namespace desktop::testing {
namespace {

TEST_F(WizardTest, TheOverlayIsAClickThroughWindowKeptOutOfCapturesThatFollowsCommands) {
  send_overlay_command(10, 10, 1);  // before any session: nothing happens
  start_act_session(ctx());
  start_act_session(ctx());  // one overlay for the process
  ASSERT_TRUE(cursor_overlay_started());
  send_overlay_command(500, 400, 1);
  send_overlay_command(7, 8, 0);
  std::vector<Value> updates;
  EXPECT_TRUE(kx_test::eventually([&] {
    updates = lines_since(0, "layered_update");
    return updates.size() >= 8;
  }));
  auto created = lines_since(0, "window_created");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(str(created[0], "class"), "KXAgentCursorOverlay");
  EXPECT_EQ(num(created[0], "ex_style"), 0x080800A8);
  EXPECT_EQ(num(created[0], "style"), 0x80000000LL);
  auto affinity = lines_since(0, "display_affinity");
  ASSERT_EQ(affinity.size(), 1u);
  EXPECT_EQ(num(affinity[0], "affinity"), 0x11);
  // Six click frames and the resting mark at the first point, then the
  // resting mark at the second; the square is centred on the point.
  ASSERT_GE(updates.size(), 8u);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(num(updates[i], "x"), 452) << i;
    EXPECT_EQ(num(updates[i], "y"), 352) << i;
  }
  EXPECT_EQ(num(updates[7], "x"), -41);
  EXPECT_EQ(num(updates[7], "y"), -40);
  // Input passes through the overlay.
  EXPECT_NE(platform::window_from_point({7, 8}), static_cast<platform::WindowHandle>(num(created[0], "hwnd")));
}

TEST_F(WizardTest, ChordsPressTheirKeysInOrderWithTheirPauses) {
  struct Case {
    const char* text;
    std::vector<std::pair<std::int64_t, std::int64_t>> keys;  // vk, flags
  } cases[] = {
      {"CTRL + Shift + T", {{0x11, 0}, {0x10, 0}, {0x54, 0}, {0x54, 2}, {0x10, 2}, {0x11, 2}}},
      {"Ctrl+Ctrl+a", {{0x11, 0}, {0x11, 0}, {0x41, 0}, {0x41, 2}, {0x11, 2}, {0x11, 2}}},
      {"ctrl+c+zz", {{0x11, 0}, {0x11, 2}}},
      {"f13", {}},
  };
  for (const Case& c : cases) {
    std::int64_t from = next_seq();
    send_key_chord(c.text);
    std::vector<std::pair<std::int64_t, std::int64_t>> keys;
    std::vector<std::int64_t> times;
    for (auto& line : lines_since(from, "key")) {
      keys.emplace_back(num(line, "vk"), num(line, "flags"));
      times.push_back(num(line, "t"));
    }
    EXPECT_EQ(keys, c.keys) << c.text;
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 12) << c.text;
    auto blocks = lines_since(from, "block_input");
    ASSERT_EQ(blocks.size(), 2u) << c.text;
    EXPECT_TRUE(flag(blocks[0], "block"));
    EXPECT_FALSE(flag(blocks[1], "block"));
  }
}

TEST_F(WizardTest, VerifiedClickChecksTheCursorBeforeAnyButton) {
  ASSERT_TRUE(ensure_process_mta().ok());
  ASSERT_TRUE(ensure_process_mta().ok());
  std::int64_t from = next_seq();
  auto job = physical_click_job({5000, 5000});
  expect_input_job_sent(queue_input_job(std::move(job.job)));
  common::Status outcome = job.wait();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().text, "cursor verification failed: requested 5000,5000, Windows reports 1919,1079");
  EXPECT_TRUE(lines_since(from, "mouse").empty());

  from = next_seq();
  common::Status clicked = run_on_input_thread([] { return input_routines::click_at_verified({845, 644}); });
  EXPECT_TRUE(clicked.ok());
  auto mouse = lines_since(from, "mouse");
  ASSERT_EQ(mouse.size(), 2u);
  EXPECT_EQ(num(mouse[1], "t") - num(mouse[0], "t"), 20);
  EXPECT_TRUE(lines_since(from, "block_input").empty());  // input is not blocked here

  // Another process holds input blocked: neither button event is taken.
  ASSERT_TRUE(dt::hold_input_block(true).ok());
  common::Status refused = run_on_input_thread([] { return input_routines::click_at_verified({845, 644}); });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text,
            "SendInput click at 845,644 was not accepted (down=0, up=0): Access is denied. (0x80070005)");
  ASSERT_TRUE(dt::hold_input_block(false).ok());
}

}  // namespace
}  // namespace desktop::testing
