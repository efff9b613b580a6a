// Applies a qualified configuration: every operation is checked and every
// prior state read before the first write, so a refusal leaves the machine
// untouched; once writing has begun, any failure puts back everything
// written so far.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "actions/registry_values.h"
#include "common/text.h"
#include "elev-helper/gate.h"
#include "elev-helper/handlers.h"
#include "elev-helper/qualified_plan.h"
#include "elev-helper/rollback_store.h"
#include "elevation-protocol/rollback.h"

namespace elev {
namespace {

using qualified::PlanEntry;

constexpr std::size_t kMaxStringBytes = 4096;

// The state an operation asks for, or its refusal text.
common::Result<actions::RegistrySnapshot> wanted_state(const elevation::QualifiedRegistryOperation& op) {
  using Kind = elevation::QualifiedOperationKind;
  switch (op.kind) {
    case Kind::SetDword: {
      auto n = common::parse_u32(op.value);
      if (!n) return common::make_error("refused: qualified DWORD value is invalid");
      actions::RegistryValue v = actions::registry_dword(*n);
      return actions::RegistrySnapshot{true, v.typ, std::move(v.bytes)};
    }
    case Kind::SetString: {
      if (op.value.size() > kMaxStringBytes || op.value.find('\0') != std::string::npos) {
        return common::make_error("refused: qualified string value is invalid");
      }
      actions::RegistryValue v = actions::registry_sz(op.value);
      return actions::RegistrySnapshot{true, v.typ, std::move(v.bytes)};
    }
    case Kind::Delete:
      if (!op.value.empty()) return common::make_error("refused: qualified delete must not carry a value");
      return actions::RegistrySnapshot{};
  }
  return common::make_error("refused: qualified configuration contains a protected or invalid target");
}

// Every operation checked and its prior state read, in list order; the first
// refusal ends planning with nothing written.
common::Result<std::vector<PlanEntry>> plan(const std::vector<elevation::QualifiedRegistryOperation>& ops) {
  std::vector<PlanEntry> entries;
  std::set<std::string> seen;
  for (const auto& op : ops) {
    actions::RegistryTarget target{op.subkey, op.name};
    if (!qualified::is_allowed_target(target)) {
      return common::make_error("refused: qualified configuration contains a protected or invalid target");
    }
    if (!seen.insert(qualified::target_identity(target)).second) {
      return common::make_error("refused: qualified configuration contains a duplicate target");
    }
    auto wanted = wanted_state(op);
    if (!wanted.ok()) return std::move(wanted).error();
    auto before = actions::read_registry_value(target);
    if (!before.ok()) return common::make_error("refused: qualified configuration could not snapshot every target");
    entries.push_back(PlanEntry{std::move(target), std::move(*wanted), std::move(*before)});
  }
  return entries;
}

bool applied_and_verified(const PlanEntry& e) {
  std::optional<actions::RegistryValue> value;
  if (e.wanted.existed) value = actions::RegistryValue{e.wanted.typ, e.wanted.bytes};
  auto outcome = actions::apply_registry_change(e.target, value);
  const auto* applied = std::get_if<actions::RegistryApplied>(&outcome);
  return applied != nullptr && applied->verified;
}

// A prior state that the rollback verb would refuse to put back counts as too
// large to store: keeping the change with such a record would leave it with
// no usable way back.
common::Status store_prior_states(const std::string& digest, const std::vector<PlanEntry>& entries) {
  std::vector<elevation::QualifiedRollbackItem> items;
  items.reserve(entries.size());
  for (const PlanEntry& e : entries) {
    if (!qualified::is_storable_state(e.before)) {
      return common::make_error("rollback snapshot exceeds protected storage limit");
    }
    items.push_back(elevation::rollback_item_from_snapshot(e.target.subkey, e.target.name, e.before.existed,
                                                           e.before.typ, e.before.bytes));
  }
  return store_rollback_document(digest, elevation::rollback_items_to_json(items));
}

}  // namespace

ElevResponse handle_apply_qualified_windows_configuration(const ElevRequest&,
                                                          const elevation::ApplyQualifiedWindowsConfiguration& v) {
  if (!qualified::is_qualification_digest(v.qualification_digest) ||
      !expiry_valid(v.expires_unix) || v.operations.empty() ||
      v.operations.size() > qualified::kMaxOperations) {
    return elevation::refused_response("refused: qualified configuration authorization is invalid");
  }
  auto planned = plan(v.operations);
  if (!planned.ok()) return elevation::refused_response(planned.error().text);
  const std::vector<PlanEntry>& entries = *planned;

  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (applied_and_verified(entries[i])) continue;
    const bool restored = qualified::restore_before_in_reverse(std::span(entries).first(i + 1));
    return elevation::message_response(false, restored ? "qualified configuration failed verification and was restored"
                                  : "qualified configuration failed verification and restoration verification failed");
  }

  const std::string tail = v.qualification_digest + ":" + std::to_string(entries.size());
  if (v.restore_after_verification) {
    // A trial stores nothing, so a value left changed here would have no
    // record of its prior state anywhere: every entry is put back even after
    // one of them failed.
    if (!qualified::restore_before_in_reverse(entries)) {
      return elevation::message_response(false, "qualified configuration rollback verification failed");
    }
    return elevation::message_response(true, "qualified_configuration_verified_and_restored:" + tail);
  }

  auto stored = store_prior_states(v.qualification_digest, entries);
  if (!stored.ok()) {
    const bool restored = qualified::restore_before_in_reverse(entries);
    return elevation::message_response(false, (restored ? "qualified configuration could not preserve rollback and was restored: "
                                   : "qualified configuration could not preserve rollback and restoration "
                                     "verification failed: ") +
                             stored.error().text);
  }
  return elevation::message_response(true, "qualified_configuration_verified:" + tail);
}

}  // namespace elev
