// A wizard run by a real sim_app process on a stand-in desktop of the test's
// own, a context on its window, and a virtual clock that every pause of the
// desktop code advances (the journal's times are read from it).
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "desktop_sandbox.h"
#include "common/clock.h"
#include "desktop/act.h"
#include "desktop/act_session.h"
#include "desktop/clipboard_typing.h"
#include "desktop/desktop_context.h"
#include "desktop/lookup.h"
#include "desktop/observation.h"
#include "lib/pause.h"
#include "overlay/cursor_overlay.h"

namespace desktop::testing {

namespace dt = platform::desktop_testing;
using common::json::Value;

class SceneTest : public ::testing::Test {
 protected:
  SceneTest(std::string scene, std::string title) : scene_(std::move(scene)), title_(std::move(title)) {}

  void SetUp() override {
    sandbox_ = std::make_unique<kx_test::DesktopSandbox>();
    // The virtual clock starts at the system's monotonic time so that the
    // sim_app process, which keeps real time, sees no jump.
    now_ms_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    dt::set_clock_for_testing([this] { return now_ms_.load(); });
    common::set_mono_clock_for_testing(
        [this] { return common::MonoTime(std::chrono::milliseconds(now_ms_.load())); });
    set_pause_for_testing([this](std::chrono::milliseconds d) { now_ms_ += d.count(); });
    pid_ = sandbox_->start_scene_file(scene_, title_);
    ASSERT_NE(pid_, 0) << "no window " << title_;
    window_ = dt::find_window_by_title(title_);
    auto context = open_desktop_context(window_);
    ASSERT_TRUE(context.ok()) << context.error().text;
    context_.emplace(std::move(*context));
    ASSERT_TRUE(observe_window(*context_).ok());
  }

  void TearDown() override {
    wait_for_clipboard_restore();
    stop_cursor_overlay_for_testing();
    context_.reset();
    set_pause_for_testing({});
    common::set_mono_clock_for_testing({});
    sandbox_.reset();
  }

  std::optional<int> wait_exit(pid_t pid) { return sandbox_->wait_exit(pid); }

  DesktopContext& ctx() { return *context_; }

  // Observes, finds the element by reference and performs the verb.
  ActOutcome act(const std::string& reference, const std::string& verb, const std::string& value = "") {
    start_act_session(ctx());
    auto id = wait_for_element(ctx(), reference, std::chrono::milliseconds(1500));
    if (!id) {
      ActOutcome missing;
      missing.result = common::make_error(closest_match_hint(ctx(), reference));
      return missing;
    }
    return act_on_element(ctx(), ActRequest{*id, verb, value});
  }

  static std::string text_of(const ActOutcome& o) { return o.result.ok() ? *o.result : "error: " + o.result.error().text; }

  // Journal lines of this process from `from_seq` on, optionally of one event.
  std::vector<Value> lines_since(std::int64_t from_seq, const std::string& event = "") {
    std::vector<Value> out;
    auto all = dt::read_journal();
    EXPECT_TRUE(all.ok());
    if (!all.ok()) return out;
    for (auto& line : *all) {
      if (num(line, "seq") < from_seq) continue;
      if (!event.empty() && str(line, "event") != event) continue;
      out.push_back(line);
    }
    return out;
  }

  std::int64_t next_seq() {
    auto all = dt::read_journal();
    if (!all.ok() || all->empty()) return 0;
    return num(all->back(), "seq") + 1;
  }

  static std::int64_t num(const Value& v, const char* key) {
    const Value* f = v.find(key);
    if (f == nullptr) return -1;
    return f->as_i64().value_or(-1);
  }
 public:
  static std::string str(const Value& v, const char* key) {
    const Value* f = v.find(key);
    return f && f->as_string() ? *f->as_string() : std::string();
  }
  static bool flag(const Value& v, const char* key) {
    const Value* f = v.find(key);
    return f && f->as_bool() && *f->as_bool();
  }

  std::string element_value(const std::string& id) {
    auto state = dt::element_state(window_, id);
    EXPECT_TRUE(state.ok());
    return state.ok() ? str(*state, "value") : std::string();
  }

  // The clipboard's Unicode text as another process reads it.
  std::string clipboard_text() {
    auto state = dt::read_state();
    EXPECT_TRUE(state.ok());
    return read_clipboard_text().value_or("<none>");
  }

  static std::vector<std::uint8_t> unicode_block(const std::u16string& text) {
    std::vector<std::uint8_t> out;
    for (char16_t u : text) {
      out.push_back(static_cast<std::uint8_t>(u & 0xFF));
      out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return out;
  }

  std::unique_ptr<kx_test::DesktopSandbox> sandbox_;
  std::string scene_;
  std::string title_;
  std::atomic<std::int64_t> now_ms_{0};
  pid_t pid_ = -1;
  platform::WindowHandle window_ = 0;
  std::optional<DesktopContext> context_;
};

class WizardTest : public SceneTest {
 protected:
  WizardTest() : SceneTest("wizard.json", "Acme Tools Setup") {}
};

class LoginTest : public SceneTest {
 protected:
  LoginTest() : SceneTest("login.json", "Sign in") {}
};

// An installer's maintenance window that opens an owned confirmation dialog.
class MaintenanceTest : public SceneTest {
 protected:
  MaintenanceTest() : SceneTest("maintenance.json", "Acme Tools Maintenance") {}
};

}  // namespace desktop::testing
