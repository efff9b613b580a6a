#include "run_broker.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <thread>

#include "agent-core/bridge_handoff.h"
#include "agent-core/bridge_runtime.h"
#include "agent-core/bridge_server.h"
#include "agent-core/bridge_token.h"
#include "broker_args.h"
#include "agent-core/broker_clock.h"
#include "common/log.h"
#include "common/log_queue.h"
#include "common/places.h"
#include "diagnostics.h"
#include "platform/env.h"
#include "platform/open_files.h"
#include "platform/std_stream.h"
#include "scoped_launch.h"
#include "staging.h"

namespace broker_host {
namespace {

common::Status check_environment() {
  bool valid = true;
  std::optional<std::string> bind = platform::get_env(agent_core::kLocalBridgeBindVar, &valid);
  if (common::Status s = check_bind_address(bind, valid); !s.ok()) return s;
  const agent_core::TokenVariable token = agent_core::token_variable();
  return check_access_token(token.value, token.valid_unicode);
}

void set_up_logging() {
  bool valid = true;
  std::optional<std::string> no_color = platform::get_env("NO_COLOR", &valid);
  common::log::set_colour(common::log::colour_wanted(no_color, valid));
  // A standard output nobody reads holds the log's writer, not the bridge.
  common::log_queue::start(platform::write_std_stream);
}

common::Status serve_until_stopped(const BrokerStopFlag& stop) {
  // The bridge's places follow the descriptors the process may hold.
  platform::raise_open_file_limit();
  try {
    agent_core::BridgeRuntime runtime;
    auto host = std::make_shared<const agent_core::BridgeHost>(agent_core::broker_bridge_host(runtime));
    common::Status served = runtime.block_on(agent_core::serve_local_bridge(stop, host));
    if (!served.ok()) return common::wrap_error("installer broker could not bind the local bridge", served.error());
    return common::ok_status();
  } catch (const std::system_error& e) {
    return common::make_error(e.what());
  }
}

// Why the installer's scope has ended; empty while it goes on.
std::string_view scope_end_reason(std::int64_t expires_unix) {
  if (agent_core::broker_unix_now() >= expires_unix) return "installer broker stopping: the authorization expired";
  if (!agent_core::installer_scope_active()) return "installer broker stopping: the installer's job is empty";
  return {};
}

}  // namespace

void scope_watchdog(BrokerStopFlag stop, std::int64_t expires_unix) {
  // Neither the job's emptying nor the expiry wakes anyone: looked for as
  // every stop that cannot wake its server is.
  std::string_view why;
  while (!stop->load() && (why = scope_end_reason(expires_unix)).empty()) {
    std::this_thread::sleep_for(common::places::kStopPoll);
  }
  // A stop the token holder asked for meanwhile has said why already.
  if (!why.empty() && !stop->exchange(true)) common::log::info(agent_core::kBridgeLogTarget, why);
}

namespace {

// Checks the staged installer again, starts it in its job and serves the
// bridge until the stop; returns once none of the installer's processes is
// left (or the wait for them has passed). The held file is closed by then.
common::Status run_staged_installer(const BrokerArgs& a, StagedInstaller staged) {
  common::Result<ScopedInstaller> installer = [&]() -> common::Result<ScopedInstaller> {
    // Held from its size test until the installer exists, so the checks
    // and the start see the same bytes.
    const StagedInstaller held = std::move(staged);
    if (common::Status s = recheck_installer_digest(held.file, a.artifact_sha256); !s.ok()) return s.error();
    if (common::Status s = verify_installer_signer(held.path, a.signer_thumbprint, a.expires_unix); !s.ok()) {
      return s.error();
    }
    return launch_scoped_installer(held.path, held.file);
  }();
  if (!installer.ok()) return installer.error();
  if (common::Status s = publish_installer_scope(std::move(*installer)); !s.ok()) return s;

  auto stop = std::make_shared<std::atomic<bool>>(false);
  common::Status served = [&]() -> common::Status {
    try {
      std::thread(scope_watchdog, stop, a.expires_unix).detach();
    } catch (const std::system_error& e) {
      // Without the watchdog nothing would end the bridge at the expiry.
      return common::wrap_error("installer broker could not start its scope watchdog", common::make_error(e.what()));
    }
    return serve_until_stopped(stop);
  }();
  // What the job's closing at exit would do, done now, so its file is free.
  (void)end_installer_processes();
  return served;
}

}  // namespace

common::Status run_broker(std::span<const std::string> args) {
  // Before anything is started: every program the broker runs (curl,
  // icacls, PowerShell, the installer) would otherwise inherit the token.
  agent_core::withdraw_token_variable();
  // Before anything logs: the job's first creation says which form it takes.
  set_up_logging();
  common::Result<BrokerArgs> parsed = parse_broker_args(args);
  if (!parsed.ok()) return parsed.error();
  if (common::Status env = check_environment(); !env.ok()) return env;
  const BrokerArgs& a = *parsed;

  // A staging that fails removes what it downloaded itself.
  common::Result<StagedInstaller> staged = stage_installer(a);
  if (!staged.ok()) return common::make_error("installer broker staging failed: " + staged.error().text);
  const std::filesystem::path staged_path = staged->path;
  common::Status ran = run_staged_installer(a, std::move(*staged));
  // Run or refused, the installer will not run again: one launch leaves no
  // installer behind.
  remove_staged_installer(staged_path);
  return ran;
}

int broker_main(std::span<const std::string> args) {
  common::Status run = run_broker(args);
  if (run.ok()) return 0;
  std::string text = common::chain_text(run.error());
  write_diagnostics(diagnostics_path(), text);
  // After the lines before it; written at exit like them.
  common::log_queue::post(common::log_queue::Stream::Error, std::move(text));
  return 1;
}

}  // namespace broker_host
