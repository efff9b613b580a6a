// service_control: start or stop a service and prove it got there (reversing a
// change that did not take), or change its start type.
#include <string>
#include <thread>

#include "actions/services.h"
#include "common/json.h"
#include "common/text.h"
#include "elev-helper/handlers.h"
#include "elev-helper/protected_services.h"
#include "elev-helper/registry_service.h"

namespace elev {
namespace {

using elevation::ChangeJson;
using elevation::ServiceControlAction;

bool is_support_rail_service(std::string_view name) {
  const std::string key = common::ascii_lower(common::trim(name));
  return key == "tavrelonagent" || key == "kxagentelevhelper";
}

ElevResponse change_start_type(const std::string& name, const std::string& action) {
  const actions::CommandOutcome out = actions::sc_service_action(name, action);
  if (out.ok) return ElevResponse{true, "service '" + name + "': " + action + " ok", std::nullopt};
  return ElevResponse{false,
                      "service '" + name + "': " + action + " failed: " + std::string(common::trim(out.stderr_text)),
                      std::nullopt};
}

// Puts the service back into `before`; true when the command ran, the state
// was reached and a query confirms it.
bool reverse(const std::string& name, const std::string& before, const ServiceWaits& waits) {
  const actions::CommandOutcome back = actions::sc_service_action(name, before == "running" ? "start" : "stop");
  return back.ok && actions::wait_for_service_state(name, service_state_word(before), waits.state_wait_secs) &&
         query_service_state(name) == before;
}

ElevResponse start_or_stop(const std::string& name, const std::string& action, const std::string& desired,
                           const ServiceWaits& waits) {
  const std::optional<std::string> before = query_service_state(name);
  if (!before) return elevation::refused_response("refused: could not snapshot service '" + name + "' before " + action);
  if (*before == desired) return ElevResponse{true, "service '" + name + "' was already " + desired, std::nullopt};

  const actions::CommandOutcome first = actions::sc_service_action(name, action);
  const bool reached = actions::wait_for_service_state(name, service_state_word(desired), waits.state_wait_secs);
  if (reached) std::this_thread::sleep_for(waits.settle);
  std::string after = query_service_state(name).value_or("unknown");

  ChangeJson change{name, action, service_state_json(*before), "", ""};
  if (reached && after == desired) {
    change.after_state = service_state_json(after);
    change.rollback_status = "kept";
    return ElevResponse{true, "service '" + name + "' is " + desired + " (verified)", std::move(change)};
  }
  if (after == *before) {
    change.rollback_status = "not_applied";
  } else {
    const bool reversed = reverse(name, *before, waits);
    after = query_service_state(name).value_or("unknown");
    change.rollback_status = reversed ? "rolled_back" : "error";
  }
  change.after_state = service_state_json(after);
  std::string reason(common::trim(first.stderr_text));
  if (reason.empty()) reason = "verification failed";
  return ElevResponse{false, "service '" + name + "' did not remain " + desired + "; " + reason, std::move(change)};
}

}  // namespace

std::optional<std::string> query_service_state(std::string_view service) {
  const actions::CommandOutcome out = actions::sc_query(service);
  if (!out.ok) return std::nullopt;
  const std::optional<std::string> word = actions::sc_state_word(out.stdout_text);
  if (word == "RUNNING") return "running";
  if (word == "STOPPED") return "stopped";
  return std::nullopt;
}

std::string service_state_word(std::string_view state) { return common::ascii_upper(state); }

std::string service_state_json(std::string_view state) {
  std::string out = "{\"state\":";
  common::json::append_quoted(out, state);
  out += "}";
  return out;
}

std::string_view service_action_name(ServiceControlAction action) { return elevation::enum_name(action); }

ElevResponse run_service_control(const elevation::ServiceControl& v, const ServiceWaits& waits) {
  // Every check looks at a trimmed form, but sc and the answer get the name
  // exactly as the request spelled it.
  const std::string& name = v.service;
  if (auto refusal = service_name_refusal(name)) return elevation::refused_response(std::move(*refusal));
  if (is_support_rail_service(name)) {
    return elevation::refused_response("refused: '" + name + "' is part of the Tavrelon support rail");
  }
  const std::string action(service_action_name(v.action));
  switch (v.action) {
    case ServiceControlAction::Start:
      return start_or_stop(name, action, "running", waits);
    case ServiceControlAction::Stop:
      return start_or_stop(name, action, "stopped", waits);
    case ServiceControlAction::Disable:
    case ServiceControlAction::Manual:
    case ServiceControlAction::Auto:
      break;
  }
  return change_start_type(name, action);
}

}  // namespace elev
