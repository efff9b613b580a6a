// The executor against the stand-in desktop: a sim_app wizard started as the
// installer in a job, driven only through execute_cu_op with operations read
// from JSON.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "agent-core/cu_execute.h"
#include "agent-core/installer_scope.h"
#include "common/env_block.h"
#include "common/json.h"
#include "cuexec/breaker.h"
#include "cuexec/context_cache.h"
#include "eventually.h"
#include "platform/desktop_testing.h"
#include "platform/env.h"
#include "platform/job.h"
#include "sim_app.h"

namespace agent_core {
namespace {

namespace dt = platform::desktop_testing;
using namespace std::chrono_literals;

std::string inside_fence(const std::string& wire) {
  const std::size_t start = wire.find("]\n");
  const std::size_t end = wire.rfind("\n[END SCREEN CONTENT ");
  if (start == std::string::npos || end == std::string::npos) return "<not fenced>";
  return wire.substr(start + 2, end - start - 2);
}

class Wizard : public ::testing::Test {
 protected:
  explicit Wizard(std::string scene = "wizard.json", std::string title = "Acme Tools Setup")
      : scene_(std::move(scene)), title_(std::move(title)) {}

  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kx-cuexec-wizard-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    machine_ = tmpl;
    dt::set_desktop_dir(machine_ / "desktop");
    ASSERT_TRUE(dt::reset_desktop().ok());
    delta_cache().clear();
    set_breaker_values_for_testing({});

    // The installer as the broker stages it: a copy carrying its scene, with
    // no execute bit, started with no arguments in a job.
    const auto installer = machine_ / "tavrelon-interactive-op.exe";
    kx_test::sim::write_installer(installer, kx_test::sim::read_text(kx_test::sim::scene_file(scene_)),
                                  machine_);
    std::filesystem::permissions(installer, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto job = platform::create_kill_on_close_job();
    ASSERT_TRUE(job.ok());
    job_ = std::move(*job);
    auto started = platform::start_process_in_job(job_.get(), {installer, common::encode_env_block({})});
    ASSERT_TRUE(started.started()) << started.error.text;
    pid_ = started.pid;
    platform::exchange_installer_job(job_.get());
    platform::set_env(kScopeRootPidVar, std::to_string(pid_));
    platform::set_env(kScopeRootCreatedVar, std::to_string(process_creation_time(pid_).value_or(0)));
    ASSERT_TRUE(kx_test::eventually([&] { return dt::find_window_by_title(title_) != 0; }));
  }

  void TearDown() override {
    platform::exchange_installer_job(0);
    platform::unset_env(kScopeRootPidVar);
    platform::unset_env(kScopeRootCreatedVar);
    job_.reset();
    delta_cache().clear();
    set_breaker_values_for_testing({});
    dt::set_desktop_dir({});
    std::error_code ec;
    std::filesystem::remove_all(machine_, ec);
  }

  CuResult run(std::string_view json) {
    auto value = common::json::parse(json);
    EXPECT_TRUE(value.ok()) << json;
    auto op = read_cu_op(*value);
    EXPECT_TRUE(op.ok()) << json;
    return execute_cu_op("wiz", *op, std::nullopt);
  }

  // The process may take a moment to go: polls with list_windows.
  bool root_refused_eventually() {
    return kx_test::eventually([&] {
      return run(R"(["list_windows",null])").output ==
             "installer broker root identity is missing, exited, or has been replaced";
    });
  }

  std::string scene_;
  std::string title_;
  std::filesystem::path machine_;
  platform::Job job_;
  std::uint32_t pid_ = 0;
};

TEST_F(Wizard, ListsAndObservesTheInstallersWindowOnly) {
  ASSERT_TRUE(dt::raise_decoy_window(
                  R"({"id":"decoy","title":"Acme Tools Setup - Update","rect":[0,0,1900,1000],)"
                  R"("elements":[{"type":"button","name":"Next","rect":[10,10,50,20]}]})")
                  .ok());
  CuResult list = run(R"(["list_windows",null])");
  ASSERT_EQ(list.status, CuStatus::Ok) << list.output;
  EXPECT_EQ(list.output, "pid:" + std::to_string(pid_) + " AcmeSetup.exe    Acme Tools Setup");
  EXPECT_EQ(inside_fence(list.wire), list.output);

  // The label the window line starts with selects the window.
  CuResult seen = run(R"({"op":"observe","args":{"window":"pid:)" + std::to_string(pid_) + R"("}})");
  ASSERT_EQ(seen.status, CuStatus::Ok) << seen.output;
  const std::string text = inside_fence(seen.wire);
  EXPECT_EQ(text.rfind("ENGINE_GENERATION ", 0), 0u) << text;
  EXPECT_NE(text.find("button \"Next\""), std::string::npos) << text;
  EXPECT_NE(text.find("text \"Welcome to the Acme Tools Setup Wizard\""), std::string::npos) << text;

  // "update" names only the decoy, which is not the installer's.
  CuResult decoy = run(R"({"op":"observe","args":{"window":"update"}})");
  EXPECT_EQ(decoy.output, "installer broker refused a window outside the installer process tree");

  // Observed again: the same generation, nothing changed.
  CuResult again = run(R"({"op":"observe","args":{"window":"pid:)" + std::to_string(pid_) + R"("}})");
  const std::string delta = inside_fence(again.wire);
  EXPECT_EQ(delta.substr(0, delta.find('\n')), text.substr(0, text.find('\n')));
  EXPECT_NE(delta.find("\nDELTA ("), std::string::npos);
  EXPECT_EQ(delta.back(), '\n');
}

// The id of the line naming `role "name"` in an observation text.
std::string id_of(const std::string& text, const std::string& role_and_name) {
  const std::size_t at = text.find(" " + role_and_name);
  if (at == std::string::npos) return "<no " + role_and_name + ">";
  const std::size_t start = text.rfind('\n', at);
  return text.substr(start == std::string::npos ? 0 : start + 1, at - (start == std::string::npos ? 0 : start + 1));
}

TEST_F(Wizard, DrivenToTheEndThroughOperationsAlone) {
  const std::string window = "pid:" + std::to_string(pid_);
  auto act = [&](const std::string& element, const std::string& verb, const std::string& extra = "") {
    return run(R"({"op":"act","args":{"window":")" + window + R"(","element":")" + element + R"(","verb":")" + verb +
               "\"" + extra + "}}");
  };
  const std::string first = inside_fence(run(R"({"op":"observe","args":{"window":")" + window + R"("}})").wire);
  const std::string generation = first.substr(18, first.find('\n') - 18);
  const std::string next = id_of(first, "button \"Next\"");
  const std::string welcome = id_of(first, "text \"Welcome to the Acme Tools Setup Wizard\"");

  // Next by id, with and without the generation.
  EXPECT_EQ(act(next, "click").output, "stale element id '" + next + "': expected ENGINE_GENERATION " + generation +
                                           ", got missing; observe again before acting");
  CuResult to_licence = act(next, "click", R"(,"generation":)" + generation);
  ASSERT_EQ(to_licence.status, CuStatus::Ok) << to_licence.output;
  // The state after the act is the change: the welcome text went, the licence came.
  const std::string after = inside_fence(to_licence.wire);
  EXPECT_NE(after.find("\nDELTA ("), std::string::npos) << after;
  EXPECT_NE(after.find("checkbox \"I accept the terms\""), std::string::npos) << after;
  EXPECT_NE(after.find("-" + welcome), std::string::npos) << after;

  // The licence by name, then Next by name.
  CuResult accepted = act("I accept the terms", "toggle");
  ASSERT_EQ(accepted.status, CuStatus::Ok) << accepted.output;
  CuResult to_location = act("Next", "click");
  ASSERT_EQ(to_location.status, CuStatus::Ok) << to_location.output;
  EXPECT_NE(inside_fence(to_location.wire).find("edit \"Folder\""), std::string::npos);

  // The install folder: the proposed one cleared, the new one typed.
  ASSERT_EQ(act("Folder", "set_value", R"(,"value":"")").status, CuStatus::Ok);
  CuResult typed = act("Folder", "type", R"(,"value":"D:\\Tools\\Acme")");
  ASSERT_EQ(typed.status, CuStatus::Ok) << typed.output;
  auto path = dt::element_state(dt::find_window_by_title("Acme Tools Setup"), "path");
  ASSERT_TRUE(path.ok());
  const auto* value = path->find("value");
  ASSERT_NE(value, nullptr) << common::json::write(*path);
  ASSERT_TRUE(value->as_string());
  EXPECT_EQ(*value->as_string(), "D:\\Tools\\Acme");

  // Installing takes a second: the caller observes until Finish shows.
  ASSERT_EQ(act("Next", "click").status, CuStatus::Ok);
  ASSERT_TRUE(kx_test::eventually([&] {
    CuResult seen = run(R"({"op":"observe","args":{"window":")" + window + R"("}})");
    return inside_fence(seen.wire).find("button \"Finish\"") != std::string::npos;
  }));
  CuResult finished = act("Finish", "click");
  ASSERT_EQ(finished.status, CuStatus::Ok) << finished.output;

  // The installer has ended: nothing more is served.
  EXPECT_TRUE(root_refused_eventually());
  EXPECT_EQ(breaker_values().consecutive_failures, 0u);
}

TEST_F(Wizard, CoordinateActsRefuseAPointAnotherWindowCovers) {
  const std::string window = "pid:" + std::to_string(pid_);
  // Next lies at (800, 630) to (890, 658) on the screen; a decoy that stays
  // on top covers it even after the act brings the wizard forward.
  ASSERT_TRUE(
      dt::raise_decoy_window(R"({"id":"decoy","title":"Notice","rect":[780,620,200,100],"topmost":true})").ok());
  for (std::string verb : {"clickcoord", "type", "press"}) {
    set_breaker_values_for_testing({});
    CuResult r = run(R"({"op":"act","args":{"window":")" + window + R"(","element":"@845,644","verb":")" + verb +
                     R"(","value":"enter"}})");
    EXPECT_EQ(r.output, "refusing physical click at 845,644: the requested window is not topmost at that point")
        << verb;
    EXPECT_EQ(breaker_values().consecutive_failures, 1u) << verb;  // acted: the breaker counts it
  }
  // Nothing reached the wizard: it still shows its first page.
  auto state = [&] {
    return inside_fence(
        run(R"({"op":"act","args":{"window":")" + window + R"(","element":"","verb":"read_state"}})").wire);
  };
  EXPECT_NE(state().find("Welcome to the Acme Tools Setup Wizard"), std::string::npos);

  // A plain click may still use the installer's own element at that point
  // through UI Automation: nothing is sent to the window on top.
  set_breaker_values_for_testing({});
  CuResult click = run(R"({"op":"act","args":{"window":")" + window +
                       R"(","element":"@845,644","verb":"click"}})");
  EXPECT_EQ(click.output, "clickcoord:uia");
  EXPECT_NE(inside_fence(click.wire).find("License Agreement"), std::string::npos) << click.wire;
}

// The installer's maintenance window, whose Remove opens a confirmation
// dialog it owns. The dialog's Yes lies over the window's own product list
// item; Help and Tip (both always on top) cover the item's centre.
class Maintenance : public Wizard {
 protected:
  Maintenance() : Wizard("maintenance.json", "Acme Tools Maintenance") {}

  CuResult act(const std::string& element, const std::string& verb, const std::string& extra = "") {
    return run(R"({"op":"act","args":{"window":"pid:)" + std::to_string(pid_) + R"(","element":")" + element +
               R"(","verb":")" + verb + "\"" + extra + "}}");
  }

  static std::int64_t num(const common::json::Value& line, const char* key) {
    const auto* v = line.find(key);
    return v ? v->as_i64().value_or(-1) : -1;
  }
  static std::string str(const common::json::Value& line, const char* key) {
    const auto* v = line.find(key);
    return v && v->as_string() ? *v->as_string() : std::string();
  }

  std::int64_t next_seq() {
    auto all = dt::read_journal();
    return all.ok() && !all->empty() ? num(all->back(), "seq") + 1 : 0;
  }

  // The journal's `event` lines from `from` on, as "window/element" with the
  // mouse flags when there are any. The zero-motion moves that come with
  // bringing the window forward are left out.
  std::vector<std::string> events_since(std::int64_t from, const std::string& event) {
    std::vector<std::string> out;
    auto all = dt::read_journal();
    EXPECT_TRUE(all.ok());
    if (!all.ok()) return out;
    for (const auto& line : *all) {
      if (num(line, "seq") < from || str(line, "event") != event) continue;
      if (event == "mouse" && num(line, "flags") == 0x0001) continue;
      const auto hwnd = static_cast<platform::WindowHandle>(num(line, "hwnd"));
      std::string where = hwnd == confirm_ ? "confirm" : hwnd == tip_ ? "tip" : std::to_string(hwnd);
      where += "/" + str(line, "element");
      if (event == "mouse") where += " " + std::to_string(num(line, "flags"));
      out.push_back(where);
    }
    return out;
  }

  std::string status() {
    auto state = dt::element_state(dt::find_window_by_title(title_), "status");
    EXPECT_TRUE(state.ok());
    return state.ok() ? str(*state, "name") : std::string();
  }

  // Opens the dialog with the window's Remove button; answers the id of its
  // Yes from the state the act returns.
  std::string open_confirm() {
    CuResult opened = act("Remove", "click");
    EXPECT_EQ(opened.output, "clickcoord:uia");
    confirm_ = dt::find_window_by_title("Confirm");
    EXPECT_NE(confirm_, 0u);
    return id_of(inside_fence(opened.wire), "popup:button \"Yes\"");
  }

  platform::WindowHandle confirm_ = 0;
  platform::WindowHandle tip_ = 0;
};

TEST_F(Maintenance, ActsOnTheInstallersOwnDialogReachItsButton) {
  const std::string first = inside_fence(run(R"({"op":"observe","args":{"window":"pid:)" + std::to_string(pid_) +
                                             R"("}})").wire);
  const std::string generation = R"(,"generation":)" + first.substr(18, first.find('\n') - 18);
  // Every act brings the installer's window forward first; its dialog stays
  // over it, so what is sent at the dialog's button reaches that button.
  struct Case {
    const char* element;  // "yes": Yes by its id
    const char* verb;
    std::string output;
    std::vector<std::string> mouse;
    std::vector<std::string> invoked;
  } cases[] = {
      {"yes", "scroll", "scroll(-3)", {"confirm/yes 2048"}, {}},
      {"yes", "clickcoord", "clickcoord", {"confirm/yes 2", "confirm/yes 4"}, {}},
      {"@700,494", "clickcoord", "clickcoord:physical-verified@700,494", {"confirm/yes 2", "confirm/yes 4"}, {}},
      {"yes", "click", "clickcoord:uia", {}, {"confirm/yes"}},
      {"@700,494", "click", "clickcoord:uia", {}, {"confirm/yes"}},
  };
  std::string yes;
  for (const Case& c : cases) {
    const std::string label = std::string(c.element) + " " + c.verb;
    if (dt::find_window_by_title("Confirm") == 0) yes = open_confirm();
    ASSERT_NE(confirm_, 0u) << label;
    const std::int64_t from = next_seq();
    CuResult r = std::string(c.element) == "yes" ? act(yes, c.verb, generation) : act(c.element, c.verb);
    EXPECT_EQ(r.status, CuStatus::Ok) << label << ": " << r.output;
    EXPECT_EQ(r.output, c.output) << label;
    EXPECT_EQ(events_since(from, "mouse"), c.mouse) << label;
    EXPECT_EQ(events_since(from, "uia_invoke"), c.invoked) << label;
    const bool answered = c.mouse.size() == 2 || !c.invoked.empty();
    EXPECT_EQ(dt::find_window_by_title("Confirm") == 0, answered) << label;
    if (answered) {
      EXPECT_EQ(status(), "Removed") << label;
    }
    EXPECT_NE(status(), "Product selected") << label;
  }
  EXPECT_EQ(breaker_values().consecutive_failures, 0u);

  // Keys follow the foreground, which the act gives the installer's window,
  // not its dialog: a point on the dialog takes no typing.
  open_confirm();
  const std::int64_t from = next_seq();
  EXPECT_EQ(act("@700,494", "press", R"(,"value":"enter")").output,
            "refusing physical click at 700,494: the requested window is not topmost at that point");
  EXPECT_TRUE(events_since(from, "mouse").empty());
  EXPECT_TRUE(events_since(from, "key").empty());
  EXPECT_NE(dt::find_window_by_title("Confirm"), 0u);
}

TEST_F(Maintenance, ATipTheInstallerShowsTakesThePointer) {
  ASSERT_EQ(act("Tips", "click").output, "clickcoord:uia");
  tip_ = dt::find_window_by_title("Tip");
  ASSERT_NE(tip_, 0u);
  const std::int64_t from = next_seq();
  EXPECT_EQ(act("@720,484", "clickcoord").output, "clickcoord:physical-verified@720,484");
  EXPECT_EQ(events_since(from, "mouse"), (std::vector<std::string>{"tip/gotit 2", "tip/gotit 4"}));
}

TEST_F(Maintenance, AnotherWindowOfTheInstallerAtThePointIsRefused) {
  // Help is neither owned by the installer's window nor a popup.
  ASSERT_EQ(act("Help", "click").output, "clickcoord:uia");
  ASSERT_NE(dt::find_window_by_title("Acme Tools Help"), 0u);
  const std::int64_t from = next_seq();
  for (const char* verb : {"clickcoord", "press"}) {
    EXPECT_EQ(act("@800,510", verb, R"(,"value":"enter")").output,
              "refusing physical click at 800,510: the requested window is not topmost at that point")
        << verb;
  }
  EXPECT_TRUE(events_since(from, "mouse").empty());
  EXPECT_TRUE(events_since(from, "posted").empty());
  EXPECT_EQ(status(), "Ready");
}

TEST_F(Maintenance, AnotherApplicationsWindowOverTheDialogIsRefused) {
  open_confirm();
  ASSERT_TRUE(
      dt::raise_decoy_window(R"({"id":"decoy","title":"Notice","rect":[650,470,100,40],"topmost":true})").ok());
  const std::int64_t from = next_seq();
  for (const char* verb : {"clickcoord", "type"}) {
    EXPECT_EQ(act("@700,494", verb, R"(,"value":"y")").output,
              "refusing physical click at 700,494: the requested window is not topmost at that point")
        << verb;
  }
  EXPECT_TRUE(events_since(from, "mouse").empty());
  EXPECT_TRUE(events_since(from, "posted").empty());
  EXPECT_NE(dt::find_window_by_title("Confirm"), 0u);
}

TEST_F(Wizard, OnceTheRootHasEndedEveryOperationIsRefused) {
  ASSERT_TRUE(platform::terminate_job_processes(job_.get(), 1).ok());
  EXPECT_TRUE(root_refused_eventually());
  EXPECT_EQ(run(R"({"op":"finish","args":{"ok":true,"text":""}})").status, CuStatus::Failed);
}

}  // namespace
}  // namespace agent_core
