// The registry calls on HKEY_LOCAL_MACHINE. KEY_WOW64_64KEY is asked for on
// every open so the 64-bit view is used whatever the process's bitness.
#include "platform/registry.h"

#include <windows.h>

#include <limits>

#include "common/text.h"

namespace platform {

struct RegKey::State {
  HKEY handle = nullptr;
  ~State() {
    if (handle != nullptr) RegCloseKey(handle);
  }
};

RegKey::RegKey() = default;
RegKey::RegKey(std::unique_ptr<State> state) : state_(std::move(state)) {}
RegKey::RegKey(RegKey&&) noexcept = default;
RegKey& RegKey::operator=(RegKey&&) noexcept = default;
RegKey::~RegKey() = default;

namespace {

// A NUL inside a name would end the wide string early and make the call act
// on a shorter name than the caller checked, so such names are refused.
bool to_wide(std::string_view utf8, std::wstring& out) {
  if (utf8.find('\0') != std::string_view::npos) return false;
  std::u16string u = common::utf8_to_utf16(utf8);
  out.assign(u.begin(), u.end());
  return true;
}

REGSAM sam_of(RegAccess access) {
  switch (access) {
    case RegAccess::Read: return KEY_READ | KEY_WOW64_64KEY;
    case RegAccess::SetValue: return KEY_SET_VALUE | KEY_WOW64_64KEY;
    case RegAccess::ReadSetValue: break;
  }
  return KEY_READ | KEY_SET_VALUE | KEY_WOW64_64KEY;
}

RegResult<RegKey> wrap(LSTATUS rc, HKEY handle) {
  if (rc != ERROR_SUCCESS) return {static_cast<std::uint32_t>(rc), {}};
  auto state = std::make_unique<RegKey::State>();
  state->handle = handle;
  return {kErrorSuccess, RegKey(std::move(state))};
}

}  // namespace

RegResult<RegKey> reg_open_key(std::string_view subkey, RegAccess access) {
  std::wstring path;
  if (!to_wide(subkey, path)) return {kErrorInvalidParameter, {}};
  HKEY handle = nullptr;
  LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, sam_of(access), &handle);
  return wrap(rc, handle);
}

RegResult<RegKey> reg_create_key(std::string_view subkey, RegAccess access) {
  std::wstring path;
  if (!to_wide(subkey, path)) return {kErrorInvalidParameter, {}};
  HKEY handle = nullptr;
  LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               sam_of(access), nullptr, &handle, nullptr);
  return wrap(rc, handle);
}

RegResult<RegValueInfo> reg_query_value_info(const RegKey& key, std::string_view name) {
  if (!key.is_open()) return {kErrorInvalidHandle, {}};
  std::wstring wname;
  if (!to_wide(name, wname)) return {kErrorInvalidParameter, {}};
  DWORD type = 0;
  DWORD size = 0;
  LSTATUS rc = RegQueryValueExW(key.state()->handle, wname.c_str(), nullptr, &type, nullptr, &size);
  if (rc != ERROR_SUCCESS) return {static_cast<std::uint32_t>(rc), {}};
  return {kErrorSuccess, RegValueInfo{type, size}};
}

RegResult<RegValueData> reg_query_value_data(const RegKey& key, std::string_view name,
                                             std::uint32_t capacity) {
  if (!key.is_open()) return {kErrorInvalidHandle, {}};
  std::wstring wname;
  if (!to_wide(name, wname)) return {kErrorInvalidParameter, {}};
  // Never a null buffer: with one the call would report the size and succeed
  // even when the value no longer fits.
  std::vector<std::uint8_t> buffer(capacity == 0 ? 1 : capacity);
  DWORD type = 0;
  DWORD size = capacity;
  LSTATUS rc = RegQueryValueExW(key.state()->handle, wname.c_str(), nullptr, &type, buffer.data(), &size);
  if (rc != ERROR_SUCCESS) return {static_cast<std::uint32_t>(rc), {}};
  buffer.resize(size < capacity ? size : capacity);
  return {kErrorSuccess, RegValueData{type, std::move(buffer)}};
}

std::uint32_t reg_set_value(const RegKey& key, std::string_view name, std::uint32_t type,
                            std::span<const std::uint8_t> data) {
  if (!key.is_open()) return kErrorInvalidHandle;
  std::wstring wname;
  if (!to_wide(name, wname)) return kErrorInvalidParameter;
  if (data.size() > std::numeric_limits<DWORD>::max()) return kErrorInvalidParameter;
  LSTATUS rc = RegSetValueExW(key.state()->handle, wname.c_str(), 0, type, data.data(),
                              static_cast<DWORD>(data.size()));
  return static_cast<std::uint32_t>(rc);
}

std::uint32_t reg_delete_value(const RegKey& key, std::string_view name) {
  if (!key.is_open()) return kErrorInvalidHandle;
  std::wstring wname;
  if (!to_wide(name, wname)) return kErrorInvalidParameter;
  return static_cast<std::uint32_t>(RegDeleteValueW(key.state()->handle, wname.c_str()));
}

namespace reg_testing {

void set_registry_dir(const std::filesystem::path&) {}
std::filesystem::path registry_dir() { return {}; }

common::Status inject_fault(const Fault&) {
  return common::make_error("registry faults exist only in the stand-in registry");
}

common::Result<std::size_t> clear_faults() {
  return common::make_error("registry faults exist only in the stand-in registry");
}

}  // namespace reg_testing

}  // namespace platform
