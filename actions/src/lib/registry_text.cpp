#include <string>

#include "actions/registry.h"
#include "common/hex.h"

namespace actions {

std::string registry_target_label(const RegistryTarget& target) {
  return "HKLM\\" + target.subkey + "\\" + target.name;
}

std::string registry_snapshot_json(const RegistrySnapshot& snapshot) {
  if (!snapshot.existed) return "{\"existed\":false}";
  return "{\"existed\":true,\"typ\":" + std::to_string(snapshot.typ) + ",\"bytes_hex\":\"" +
         common::hex_encode(snapshot.bytes) + "\"}";
}

RegistrySnapshot registry_snapshot_of(const std::optional<RegistryValue>& value) {
  if (!value) return RegistrySnapshot{};
  return RegistrySnapshot{true, value->typ, value->bytes};
}

}  // namespace actions
