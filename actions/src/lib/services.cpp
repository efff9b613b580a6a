#include "actions/services.h"

#include <chrono>
#include <thread>
#include <vector>

#include "child_run.h"
#include "common/text.h"

namespace actions {
namespace {

constexpr auto kServicePoll = std::chrono::milliseconds(250);
constexpr std::int32_t kServiceDoesNotExist = 1060;  // ERROR_SERVICE_DOES_NOT_EXIST

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

std::vector<std::string> query_args(std::string_view service) { return {"query", std::string(service)}; }

// sc's own failure line, "[SC] <call> FAILED 1060:". Only sc writes lines
// starting with "[SC]", so a service name holding the digits cannot match.
bool has_missing_service_line(std::string_view text) {
  for (std::string_view line : lines_of(text)) {
    std::string_view t = common::trim(line);
    if (t.starts_with("[SC]") && t.find("FAILED 1060") != std::string_view::npos) return true;
  }
  return false;
}

bool reports_missing_service(const detail::ChildRun& run) {
  return run.exit_code == kServiceDoesNotExist || has_missing_service_line(run.outcome.stdout_text) ||
         has_missing_service_line(run.outcome.stderr_text);
}

}  // namespace

CommandOutcome sc_query(std::string_view service) { return run_command_default_timeout("sc", query_args(service)); }

CommandOutcome sc_service_action(std::string_view service, std::string_view action) {
  std::string name(service);
  if (action == "stop") return run_command_default_timeout("sc", {"stop", name});
  if (action == "disable") return run_command_default_timeout("sc", {"config", name, "start=", "disabled"});
  if (action == "manual") return run_command_default_timeout("sc", {"config", name, "start=", "demand"});
  if (action == "auto") return run_command_default_timeout("sc", {"config", name, "start=", "auto"});
  return run_command_default_timeout("sc", {"start", name});
}

std::optional<std::string> sc_state_word(std::string_view sc_stdout) {
  for (std::string_view line : lines_of(sc_stdout)) {
    if (!common::trim_start(line).starts_with("STATE")) continue;
    std::string_view rest = common::trim_end(line);
    std::size_t end = rest.size();
    std::size_t start = end;
    while (start > 0 && !is_space(rest[start - 1])) --start;
    return std::string(rest.substr(start, end - start));
  }
  return std::nullopt;
}

bool wait_for_service_state(std::string_view service, std::string_view wanted, std::uint64_t timeout_secs) {
  auto deadline = detail::deadline_after(timeout_secs);
  for (;;) {
    detail::ChildRun run = detail::run_child("sc", query_args(service), command_timeout_secs(), {0}, std::nullopt);
    if (sc_state_word(run.outcome.stdout_text) == wanted) return true;
    if (reports_missing_service(run)) return false;
    if (deadline && common::mono_now() >= *deadline) return false;
    std::this_thread::sleep_for(kServicePoll);
  }
}

}  // namespace actions
