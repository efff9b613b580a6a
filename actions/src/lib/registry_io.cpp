// Reading, writing and restoring one value. The keys are opened per call and
// closed on every path by their owners.
#include <string>

#include "actions/registry.h"
#include "platform/registry.h"

namespace actions {
namespace {

common::Error registry_error(const char* call, std::uint32_t code) {
  return common::make_error(std::string(call) + " failed: " + std::to_string(code));
}

common::Status set_value(const RegistryTarget& target, const RegistryValue& value) {
  auto key = platform::reg_create_key(target.subkey, platform::RegAccess::ReadSetValue);
  if (!key.ok()) return registry_error("RegCreateKeyEx", key.code);
  std::uint32_t code = platform::reg_set_value(key.value, target.name, value.typ, value.bytes);
  if (code != platform::kErrorSuccess) return registry_error("RegSetValueEx", code);
  return common::ok_status();
}

common::Status delete_value(const RegistryTarget& target) {
  auto key = platform::reg_open_key(target.subkey, platform::RegAccess::SetValue);
  if (key.code == platform::kErrorFileNotFound) return common::ok_status();
  if (!key.ok()) return registry_error("RegOpenKeyEx(write)", key.code);
  std::uint32_t code = platform::reg_delete_value(key.value, target.name);
  if (code != platform::kErrorSuccess && code != platform::kErrorFileNotFound) {
    return registry_error("RegDeleteValue", code);
  }
  return common::ok_status();
}

}  // namespace

common::Result<RegistrySnapshot> read_registry_value(const RegistryTarget& target) {
  auto key = platform::reg_open_key(target.subkey, platform::RegAccess::Read);
  if (key.code == platform::kErrorFileNotFound) return RegistrySnapshot{};
  if (!key.ok()) return registry_error("RegOpenKeyEx", key.code);

  auto info = platform::reg_query_value_info(key.value, target.name);
  if (info.code == platform::kErrorFileNotFound) return RegistrySnapshot{};
  if (!info.ok()) return registry_error("RegQueryValueEx(size)", info.code);

  auto data = platform::reg_query_value_data(key.value, target.name, info.value.size);
  if (!data.ok()) return registry_error("RegQueryValueEx(data)", data.code);
  return RegistrySnapshot{true, data.value.type, std::move(data.value.bytes)};
}

common::Status write_registry_value(const RegistryTarget& target,
                                    const std::optional<RegistryValue>& value) {
  return value ? set_value(target, *value) : delete_value(target);
}

common::Status restore_registry_value(const RegistryTarget& target, const RegistrySnapshot& snapshot) {
  if (!snapshot.existed) return write_registry_value(target, std::nullopt);
  return write_registry_value(target, RegistryValue{snapshot.typ, snapshot.bytes});
}

}  // namespace actions
