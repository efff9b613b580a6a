#include <algorithm>
#include <chrono>
#include <thread>

#include "child_run.h"
#include "output_capture.h"
#include "platform/env.h"
#include "platform/process.h"

namespace actions {
namespace detail {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(50);
constexpr auto kCollectWait = std::chrono::seconds(2);
constexpr std::uint32_t kKilledExitCode = 1;

ChildRun start_failure(const std::string& system_error) {
  ChildRun run;
  run.outcome = CommandOutcome{"", "spawn failed: " + system_error, false};
  run.system_error = system_error;
  return run;
}

// Without both readers the child could stall on a full pipe: end it.
ChildRun abandon(platform::ChildProcess& child, const common::Error& e) {
  child.kill_tree(kKilledExitCode);
  (void)child.wait();
  return start_failure(e.text);
}

}  // namespace

std::optional<common::MonoTime> deadline_after(std::uint64_t seconds) {
  common::MonoTime now = common::mono_now();
  auto room = std::chrono::duration_cast<std::chrono::seconds>(common::MonoTime::max() - now).count();
  if (room <= 0 || seconds >= static_cast<std::uint64_t>(room)) return std::nullopt;
  return now + std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

ChildRun run_child(std::string_view program, const std::vector<std::string>& args, std::uint64_t timeout_secs,
                   const std::vector<std::int32_t>& accepted_exit_codes, std::optional<std::string> path_env) {
  auto spawned = platform::spawn_with_pipes(platform::ChildStart{std::string(program), args, std::move(path_env)});
  if (!spawned.ok()) return start_failure(spawned.error().text);
  platform::ChildProcess& child = spawned->process;

  auto out = OutputCapture::start(std::move(spawned->stdout_pipe));
  if (!out.ok()) return abandon(child, out.error());
  auto err = OutputCapture::start(std::move(spawned->stderr_pipe));
  if (!err.ok()) return abandon(child, err.error());

  std::optional<common::MonoTime> deadline = deadline_after(timeout_secs);
  std::optional<std::int32_t> exit_code;
  bool timed_out = false;
  std::string wait_error;
  for (;;) {
    auto status = child.try_wait();
    if (!status.ok()) {
      wait_error = status.error().text;
      break;
    }
    if (status->has_value()) {
      exit_code = **status;
      break;
    }
    if (deadline && common::mono_now() >= *deadline) {
      child.kill_tree(kKilledExitCode);
      (void)child.wait();
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }

  CapturedStream out_bytes = out->collect(kCollectWait);
  CapturedStream err_bytes = err->collect(kCollectWait);
  ChildRun run;
  run.timed_out = timed_out;
  run.system_error = std::move(wait_error);
  run.outcome.stdout_text = captured_text(out_bytes, "output");
  run.outcome.stderr_text = captured_text(err_bytes, "stderr");
  if (timed_out) {
    run.outcome.stderr_text = "command timed out after " + std::to_string(timeout_secs) + "s and was killed\n" +
                              run.outcome.stderr_text;
  } else if (exit_code) {
    run.exit_code = exit_code;
    run.outcome.ok = std::find(accepted_exit_codes.begin(), accepted_exit_codes.end(), *exit_code) !=
                     accepted_exit_codes.end();
  }
  return run;
}

}  // namespace detail

CommandOutcome run_command(std::string_view program, const std::vector<std::string>& args,
                           std::uint64_t timeout_secs, const std::vector<std::int32_t>& accepted_exit_codes,
                           const std::vector<std::string>& extra_path_dirs) {
  std::optional<std::string> path_env;
  if (!extra_path_dirs.empty()) {
    std::vector<std::string> entries = extra_path_dirs;
    for (std::string& e : platform::split_search_path(platform::get_env("PATH").value_or(""))) {
      entries.push_back(std::move(e));
    }
    auto joined = platform::join_search_path(entries);
    if (!joined.ok()) {
      return CommandOutcome{"", "failed to construct executable dependency path: " + joined.error().text, false};
    }
    path_env = std::move(*joined);
  }
  return detail::run_child(program, args, timeout_secs, accepted_exit_codes, std::move(path_env)).outcome;
}

CommandOutcome run_command_accepting(std::string_view program, const std::vector<std::string>& args,
                                     std::uint64_t timeout_secs,
                                     const std::vector<std::int32_t>& accepted_exit_codes) {
  return run_command(program, args, timeout_secs, accepted_exit_codes, {});
}

CommandOutcome run_command_timed(std::string_view program, const std::vector<std::string>& args,
                                 std::uint64_t timeout_secs) {
  return run_command_accepting(program, args, timeout_secs, {0});
}

CommandOutcome run_command_default_timeout(std::string_view program, const std::vector<std::string>& args) {
  return run_command_timed(program, args, command_timeout_secs());
}

namespace broker {

CommandOutcome run_command(std::string_view program, const std::vector<std::string>& args,
                           std::uint64_t timeout_secs) {
  return detail::run_child(program, args, timeout_secs, {0}, std::nullopt).outcome;
}

RunEnd run_to_end(std::string_view program, const std::vector<std::string>& args, std::uint64_t timeout_secs) {
  detail::ChildRun run = detail::run_child(program, args, timeout_secs, {0}, std::nullopt);
  if (run.exit_code) return RunEnd{RunEnd::Kind::Exited, *run.exit_code, {}};
  if (run.timed_out) return RunEnd{RunEnd::Kind::TimedOut, 0, {}};
  return RunEnd{RunEnd::Kind::NotStarted, 0, std::move(run.system_error)};
}

}  // namespace broker
}  // namespace actions
