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
    kx_test::sim::write_installer(installer, kx_test::sim::read_text(kx_test::sim::scene_file("wizard.json")),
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
    for (int i = 0; i < 3000 && dt::find_window_by_title("Acme Tools Setup") == 0; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_NE(dt::find_window_by_title("Acme Tools Setup"), 0u);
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
    for (int i = 0; i < 3000; ++i) {
      if (run(R"(["list_windows",null])").output ==
          "installer broker root identity is missing, exited, or has been replaced") {
        return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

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
  bool finish_shown = false;
  for (int i = 0; i < 200 && !finish_shown; ++i) {
    CuResult seen = run(R"({"op":"observe","args":{"window":")" + window + R"("}})");
    finish_shown = inside_fence(seen.wire).find("button \"Finish\"") != std::string::npos;
    if (!finish_shown) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(finish_shown);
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

TEST_F(Wizard, OnceTheRootHasEndedEveryOperationIsRefused) {
  ASSERT_TRUE(platform::terminate_job_processes(job_.get(), 1).ok());
  EXPECT_TRUE(root_refused_eventually());
  EXPECT_EQ(run(R"({"op":"finish","args":{"ok":true,"text":""}})").status, CuStatus::Failed);
}

}  // namespace
}  // namespace agent_core
