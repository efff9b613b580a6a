// apply_change_hklm: one value under HKEY_LOCAL_MACHINE set or deleted through
// the guarded registry change, answered with what it was before and after.
// service_control lives in registry_service_verbs_services.cpp.
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "actions/registry.h"
#include "actions/registry_values.h"
#include "common/text.h"
#include "elev-helper/handlers.h"
#include "elev-helper/registry_service.h"

namespace elev {
namespace {

using actions::RegistrySnapshot;
using actions::RegistryValue;
using elevation::ChangeJson;

// What the request asks for: a value to write, or nullopt for a deletion.
struct WantedChange {
  std::optional<RegistryValue> value;
  std::string action;
};

// The wanted change from `kind`, or the answer that refuses it before the
// registry is touched.
std::variant<WantedChange, ElevResponse> wanted_change(const elevation::ApplyChangeHklm& v) {
  if (v.kind == "set_sz") return WantedChange{actions::registry_sz(v.value), "set"};
  if (v.kind == "set_dword") {
    auto n = common::parse_u32(common::trim(v.value));
    if (!n) return elevation::refused_response("set_dword value '" + v.value + "' is not a number");
    return WantedChange{actions::registry_dword(*n), "set"};
  }
  if (v.kind == "delete") return WantedChange{std::nullopt, "delete"};
  return elevation::refused_response("unknown kind '" + v.kind + "'");
}

ElevResponse answer(bool ok, std::string message, ChangeJson change, std::string after_state,
                    std::string rollback_status) {
  change.after_state = std::move(after_state);
  change.rollback_status = std::move(rollback_status);
  return ElevResponse{ok, std::move(message), std::move(change)};
}

}  // namespace

ElevResponse handle_apply_change_hklm(const ElevRequest&, const elevation::ApplyChangeHklm& v) {
  auto wanted = wanted_change(v);
  if (auto* refusal = std::get_if<ElevResponse>(&wanted)) return std::move(*refusal);
  WantedChange& change = std::get<WantedChange>(wanted);

  const actions::RegistryTarget target{v.subkey, v.name};
  // An unreadable value is reported as one that did not exist; the change
  // routine takes its own snapshot and fails on its own if reading keeps failing.
  auto read = actions::read_registry_value(target);
  const RegistrySnapshot before = read.ok() ? read.value() : RegistrySnapshot{};

  ChangeJson record{actions::registry_target_label(target), change.action, actions::registry_snapshot_json(before),
                    "", ""};
  const std::string unchanged = record.before_state;

  return std::visit(
      [&](auto&& outcome) -> ElevResponse {
        using O = std::decay_t<decltype(outcome)>;
        if constexpr (std::is_same_v<O, actions::RegistryRefused>) {
          return answer(false, "refused by gate: " + outcome.text, record, unchanged, "refused");
        } else if constexpr (std::is_same_v<O, actions::RegistryApplied>) {
          return answer(true, "applied (reversible, elevated)", record,
                        actions::registry_snapshot_json(actions::registry_snapshot_of(change.value)), "kept");
        } else if constexpr (std::is_same_v<O, actions::RegistryRolledBack>) {
          return answer(false, "auto-rolled-back: " + outcome.text, record, unchanged, "rolled_back");
        } else {
          static_assert(std::is_same_v<O, actions::RegistryFailed>);
          return answer(false, "error: " + outcome.text, record, unchanged, "error");
        }
      },
      actions::apply_registry_change(target, change.value));
}

ElevResponse handle_service_control(const ElevRequest&, const elevation::ServiceControl& v) {
  return run_service_control(v, ServiceWaits{});
}

}  // namespace elev
