// A scripted desktop for the executor's tests: windows with element lists
// that a test edits between (and during) operations, and a journal of every
// call that reaches the desktop. Numbering, element lines and hints are the
// desktop's own.
//
// The installer scope is real: one job holding one real process, whose id
// the scope's windows carry; a window of any other process is outside it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent-core/cu_execute.h"
#include "agent-core/cu_op.h"
#include "agent-core/installer_scope.h"
#include "common/clock.h"
#include "common/env_block.h"
#include "common/json.h"
#include "cuexec/breaker.h"
#include "cuexec/context_cache.h"
#include "cuexec/desktop_port.h"
#include "desktop/element_match.h"
#include "desktop/observation.h"
#include "eventually.h"
#include "platform/env.h"
#include "platform/job.h"
#include "presence/presence.h"
#include "support_program.h"
#include "test_platform.h"

namespace agent_core::testing_support {

inline desktop::UiElement element(std::string name, std::string role = "button",
                                  desktop::ScreenRect rect = {110, 110, 80, 30}, bool actionable = true,
                                  std::string source = "uia") {
  return desktop::UiElement{std::move(name), std::move(role), std::move(source), rect, actionable, std::nullopt};
}

struct FakeWindow {
  desktop::WindowInfo info;
  std::vector<desktop::UiElement> elements;
  bool observe_fails = false;
  std::optional<std::string> identity;
};

// The installer of these tests: one real process in one real job, kept for
// the whole test program.
struct FakeInstaller {
  platform::Job job;
  std::uint32_t pid = 0;
  std::uint64_t created = 0;

  static FakeInstaller& get() {
    static FakeInstaller* installer = [] {
      auto* f = new FakeInstaller;
      auto job = platform::create_kill_on_close_job();
      EXPECT_TRUE(job.ok());
      const auto dir = std::filesystem::temp_directory_path() /
                       ("kx-cuexec-" + std::to_string(platform::current_process_id()));
      std::filesystem::create_directories(dir);
      std::vector<common::EnvEntry> env = {{"KX_JOB_MEMBER_DIR", dir.string()},
                                           {"KX_JOB_MEMBER_SLEEP_MS", "600000"}};
      auto started = platform::start_process_in_job(
          job->get(), {kx_test::support_program("job_member"), common::encode_env_block(env)});
      EXPECT_TRUE(started.started()) << started.error.text;
      f->job = std::move(*job);
      f->pid = started.pid;
      f->created = process_creation_time(started.pid).value_or(0);
      // The folder only carries the process's first sign of life.
      EXPECT_TRUE(kx_test::eventually([&] { return std::filesystem::exists(dir / "member.pid"); }));
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
      return f;
    }();
    return *installer;
  }
};

class FakeDesktop final : public DesktopPort {
 public:
  std::map<desktop::WindowHandle, FakeWindow> windows;  // enumeration order: by handle
  std::vector<std::string> journal;
  std::vector<std::chrono::milliseconds> pauses;
  std::optional<std::string> attach_error;
  std::optional<std::string> mta_error;
  // Act results by verb: a text, or an error with its acted flag.
  struct ScriptedAct {
    bool acted = true;
    bool ok = true;
    std::string text;
  };
  std::map<std::string, ScriptedAct> act_results;
  // Runs inside the element lookup, before it resolves (the window changing
  // while the lookup watches it).
  std::function<void(desktop::DesktopContext&)> during_lookup;
  // Runs when an element is acted on.
  std::function<void(const std::string& name, const std::string& verb)> on_act;
  // A window of another process over the target at these points.
  std::function<bool(desktop::ScreenPoint)> covered;
  bool focus_stolen = false;
  std::function<common::Status(desktop::ScreenPoint)> physical_click_behaviour;

  FakeWindow& add_window(desktop::WindowHandle hwnd, std::string title, std::string image,
                         desktop::ScreenRect rect = {100, 100, 400, 300}, std::uint32_t pid = 0) {
    FakeWindow& w = windows[hwnd];
    w.info = desktop::WindowInfo{std::move(title), std::move(image), hwnd, rect,
                                 pid == 0 ? FakeInstaller::get().pid : pid};
    return w;
  }

  // Which window each context was opened for, by its generation.
  std::map<std::uint64_t, desktop::WindowHandle> context_windows;

  desktop::WindowHandle window_of(const desktop::DesktopContext& context) const {
    auto it = context_windows.find(context.generation);
    return it == context_windows.end() ? 0 : it->second;
  }

  std::size_t count(const std::string& prefix) const {
    std::size_t n = 0;
    for (const std::string& j : journal) n += j.rfind(prefix, 0) == 0;
    return n;
  }

  common::Status attach_input_desktop() override {
    journal.push_back("attach");
    if (attach_error) return common::make_error(*attach_error);
    return common::ok_status();
  }
  std::optional<std::string> process_mta_failure() override { return mta_error; }

  std::vector<desktop::WindowInfo> enumerate_windows() override {
    std::vector<desktop::WindowInfo> out;
    for (auto& [h, w] : windows) out.push_back(w.info);
    return out;
  }

  common::Result<desktop::DesktopContext> open_desktop_context(desktop::WindowHandle window) override {
    journal.push_back("open " + std::to_string(window));
    desktop::DesktopContext context;
    context.generation = desktop::ENGINE_GENERATION.fetch_add(1);
    context_windows[context.generation] = window;
    return context;
  }

  common::Result<desktop::Observation> observe_window(desktop::DesktopContext& context) override {
    journal.push_back("observe");
    auto it = windows.find(window_of(context));
    if (it == windows.end() || it->second.observe_fails) return common::make_error("element tree unreadable");
    context.window_rect = it->second.info.rect;
    context.force_visual = false;
    return desktop::number_elements(context, it->second.elements);
  }

  std::string render_observation(const desktop::DesktopContext& context) override {
    return desktop::render_element_lines(context.entries, context.window_rect);
  }

  std::optional<std::string> window_identity(const desktop::DesktopContext& context) override {
    auto it = windows.find(window_of(context));
    return it == windows.end() ? std::nullopt : it->second.identity;
  }

  void start_act_session(desktop::DesktopContext& context) override {
    journal.push_back("session");
    context.abort->store(false);
    context.takeover = true;
  }
  void focus_window(desktop::DesktopContext&) override { journal.push_back("focus"); }
  common::Status check_act_allowed(const desktop::DesktopContext& context) override {
    if (!context.takeover) return common::make_error("silent mode is read-only; enter takeover to act");
    if (context.abort->load()) return common::make_error("aborted by kill-switch");
    return common::ok_status();
  }
  void note_visual_verb(desktop::DesktopContext&, std::string_view verb) override {
    journal.push_back("visual " + std::string(verb));
  }

  std::optional<std::uint32_t> wait_for_element(desktop::DesktopContext& context, std::string_view reference,
                                                std::chrono::milliseconds limit) override {
    journal.push_back("lookup " + std::string(reference) + " " + std::to_string(limit.count()));
    if (during_lookup) during_lookup(context);
    (void)observe_window(context);
    if (context.abort->load()) return std::nullopt;
    if (auto id = desktop::parse_element_id(reference)) {
      if (desktop::find_element_by_id(context.entries, *id) != nullptr) return *id;
      return std::nullopt;
    }
    for (const desktop::ElementEntry& e : context.entries) {
      if (e.element.name == reference) return e.id;
    }
    return std::nullopt;
  }

  ActReport act_on_element(desktop::DesktopContext& context, std::uint32_t id, std::string_view verb,
                           std::string_view value) override {
    const desktop::UiElement* el = desktop::find_element_by_id(context.entries, id);
    const std::string name = el ? el->name : "?";
    journal.push_back("act " + name + " " + std::string(verb) + " " + std::string(value));
    auto scripted = act_results.find(std::string(verb));
    ScriptedAct r = scripted == act_results.end() ? ScriptedAct{true, true, std::string(verb) + " done"}
                                                  : scripted->second;
    if (r.ok && on_act) on_act(name, std::string(verb));
    if (r.ok) return {r.acted, r.text};
    return {r.acted, common::make_error(r.text)};
  }

  std::string closest_match_hint(const desktop::DesktopContext& context, std::string_view reference) override {
    auto it = windows.find(window_of(context));
    const std::string label = it == windows.end() ? "" : it->second.info.title;
    if (desktop::parse_element_id(reference)) {
      return desktop::id_match_hint(reference, label, context.entries.size());
    }
    std::vector<desktop::HintCandidate> candidates;
    for (const auto& e : context.entries) candidates.push_back({e.element.name, e.element.role, e.element.actionable});
    return desktop::name_match_hint(reference, label, context.entries.size(), candidates);
  }

  common::Result<std::string> choose_input_method(desktop::DesktopContext&, desktop::ScreenPoint p) override {
    journal.push_back("click " + std::to_string(p.x) + "," + std::to_string(p.y));
    return std::string("uia");
  }
  common::Status window_at_point(const desktop::DesktopContext&, desktop::ScreenPoint p,
                                 desktop::PointTarget accepted) override {
    journal.push_back((accepted == desktop::PointTarget::WindowOnly ? "window itself? " : "topmost? ") +
                      std::to_string(p.x) + "," + std::to_string(p.y));
    if (covered && covered(p)) {
      return common::make_error("refusing physical click at " + std::to_string(p.x) + "," + std::to_string(p.y) +
                                ": the requested window is not topmost at that point");
    }
    return common::ok_status();
  }
  common::Status ensure_foreground_for_typing(desktop::DesktopContext&) override {
    journal.push_back("foreground");
    if (focus_stolen) return common::make_error("refusing to type: focus elsewhere");
    return common::ok_status();
  }
  void type_via_clipboard(std::string_view text) override { journal.push_back("paste " + std::string(text)); }
  void send_key_chord(std::string_view chord) override { journal.push_back("chord " + std::string(chord)); }
  void click_at(const desktop::ScreenRect& r, std::int32_t dx, std::int32_t dy) override {
    journal.push_back("drag " + std::to_string(r.x) + "," + std::to_string(r.y) + " by " + std::to_string(dx) + "," +
                      std::to_string(dy));
  }
  common::Status physical_click(desktop::ScreenPoint p) override {
    journal.push_back("physical " + std::to_string(p.x) + "," + std::to_string(p.y));
    if (physical_click_behaviour) return physical_click_behaviour(p);
    return common::ok_status();
  }
  void sleep(std::chrono::milliseconds pause) override { pauses.push_back(pause); }
};

// Installs a fresh fake desktop, a published scope naming the fake
// installer, a closed breaker, an empty cache and a manual clock.
class ExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeInstaller& installer = FakeInstaller::get();
    platform::exchange_installer_job(installer.job.get());
    platform::set_env(kScopeRootPidVar, std::to_string(installer.pid));
    platform::set_env(kScopeRootCreatedVar, std::to_string(installer.created));
    platform::unset_env("KX_CU_DELTA");
    set_desktop_port_for_testing(&desk);
    set_breaker_values_for_testing({});
    now_ms() = 2'000'000'000'000;
    set_unix_now_ms_for_testing([] { return now_ms(); });
    mono() = common::MonoTime{} + std::chrono::hours(1000);
    common::set_mono_clock_for_testing([] { return mono(); });
    delta_cache().clear();
    presence::publish_presence(presence::Hidden{});
  }
  void TearDown() override {
    set_desktop_port_for_testing(nullptr);
    set_unix_now_ms_for_testing(nullptr);
    common::set_mono_clock_for_testing(nullptr);
    delta_cache().clear();
    platform::unset_env(kScopeRootPidVar);
    platform::unset_env(kScopeRootCreatedVar);
    platform::unset_env("KX_CU_DELTA");
    platform::exchange_installer_job(0);
    set_breaker_values_for_testing({});
  }

  static std::uint64_t& now_ms() {
    static std::uint64_t v = 0;
    return v;
  }
  static common::MonoTime& mono() {
    static common::MonoTime t;
    return t;
  }

  // Runs an operation given in its JSON form, as the bridge reads it.
  CuResult run(std::string_view json, std::string op_id = "op-1") {
    auto value = common::json::parse(json);
    EXPECT_TRUE(value.ok()) << json;
    auto op = read_cu_op(*value);
    EXPECT_TRUE(op.ok()) << json << ": " << (op.ok() ? "" : op.error().text);
    return execute_cu_op(std::move(op_id), *op, std::nullopt);
  }

  FakeDesktop desk;
};

// The text inside a fence (the fence itself is checked on its own).
inline std::string unfenced(const std::string& wire) {
  const std::size_t start = wire.find("]\n");
  const std::size_t end = wire.rfind("\n[END SCREEN CONTENT ");
  if (start == std::string::npos || end == std::string::npos || end < start + 2) return "<not fenced: " + wire + ">";
  return wire.substr(start + 2, end - start - 2);
}

}  // namespace agent_core::testing_support
