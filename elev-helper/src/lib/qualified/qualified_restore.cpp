#include "elev-helper/qualified_plan.h"

namespace elev::qualified {

bool is_storable_state(const actions::RegistrySnapshot& s) {
  return s.existed ? s.bytes.size() <= kMaxStoredValueBytes : s.typ == 0 && s.bytes.empty();
}

bool same_state(const actions::RegistrySnapshot& a, const actions::RegistrySnapshot& b) {
  if (a.existed != b.existed) return false;
  return !a.existed || (a.typ == b.typ && a.bytes == b.bytes);
}

bool restore_and_verify(const actions::RegistryTarget& target, const actions::RegistrySnapshot& state) {
  if (!actions::restore_registry_value(target, state).ok()) return false;
  auto now = actions::read_registry_value(target);
  return now.ok() && same_state(*now, state);
}

bool restore_before_in_reverse(std::span<const PlanEntry> entries) {
  bool all = true;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (!restore_and_verify(it->target, it->before)) all = false;
  }
  return all;
}

}  // namespace elev::qualified
