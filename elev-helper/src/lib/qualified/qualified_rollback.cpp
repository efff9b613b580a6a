// Rolls a qualified configuration back from its protected snapshot. The
// stored document is checked as strictly as an incoming request before any
// value is touched; it is only as trustworthy as the machine key that sealed
// it.
#include <set>
#include <string>
#include <vector>

#include "common/hex.h"
#include "elev-helper/gate.h"
#include "elev-helper/handlers.h"
#include "elev-helper/qualified_plan.h"
#include "elev-helper/rollback_store.h"
#include "elevation-protocol/rollback.h"

namespace elev {
namespace {

using qualified::PlanEntry;

common::Error refusal(std::string_view text) { return common::make_error("refused: " + std::string(text)); }

// Every item checked and the current state of its value read, in list order;
// the first refusal ends planning with nothing written.
common::Result<std::vector<PlanEntry>> plan(const std::vector<elevation::QualifiedRollbackItem>& items) {
  std::vector<PlanEntry> entries;
  std::set<std::string> seen;
  for (const auto& item : items) {
    auto bytes = common::hex_decode(item.bytes_hex);
    if (!bytes.ok()) return refusal("protected rollback snapshot contains invalid bytes");
    actions::RegistryTarget target{item.subkey, item.name};
    actions::RegistrySnapshot stored{item.existed, item.typ, std::move(*bytes)};
    if (!qualified::is_allowed_target(target) || !seen.insert(qualified::target_identity(target)).second ||
        !qualified::is_storable_state(stored)) {
      return refusal("protected rollback snapshot contains an invalid target");
    }
    auto current = actions::read_registry_value(target);
    if (!current.ok()) return refusal("could not snapshot current state before rollback");
    entries.push_back(PlanEntry{std::move(target), std::move(stored), std::move(*current)});
  }
  return entries;
}

common::Result<std::vector<PlanEntry>> load_plan(std::string_view digest) {
  auto document = load_rollback_document(digest);
  if (!document.ok()) return refusal(document.error().text);
  auto items = elevation::rollback_items_from_json(*document);
  if (!items.ok()) return refusal("protected rollback snapshot is malformed");
  if (items->empty() || items->size() > qualified::kMaxOperations) {
    return refusal("protected rollback snapshot has an invalid operation count");
  }
  return plan(*items);
}

}  // namespace

ElevResponse handle_rollback_qualified_windows_configuration(
    const ElevRequest&, const elevation::RollbackQualifiedWindowsConfiguration& v) {
  if (!expiry_valid(v.expires_unix) ||
      !qualified::is_qualification_digest(v.qualification_digest)) {
    return elevation::refused_response("refused: qualified rollback authorization is invalid");
  }
  auto planned = load_plan(v.qualification_digest);
  if (!planned.ok()) return elevation::refused_response(planned.error().text);
  const std::vector<PlanEntry>& entries = *planned;

  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (qualified::restore_and_verify(entries[i].target, entries[i].wanted)) continue;
    // The failing value is left as the failed restore left it.
    for (std::size_t j = i; j-- > 0;) (void)actions::restore_registry_value(entries[j].target, entries[j].before);
    return elevation::refused_response(
        "qualified rollback failed verification; already-restored targets were returned to their current state");
  }
  return ElevResponse{
      true,
      "qualified_configuration_rollback_verified:" + v.qualification_digest + ":" + std::to_string(entries.size()),
      std::nullopt};
}

}  // namespace elev
