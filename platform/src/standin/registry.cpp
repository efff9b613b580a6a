// Stand-in for the registry: HKLM's 64-bit view as a hive file in <machine>/registry.
// The registry calls on the stand-in's hive. Each call checks what the
// system checks on the handle and the arguments, then visits the hive once.
#include "platform/registry.h"

#include <limits>

#include "registry_store.h"

namespace platform {

struct RegKey::State {
  std::vector<std::string> parts;  // empty for HKLM itself
  std::u16string folded;
  RegAccess access = RegAccess::Read;
};

RegKey::RegKey() = default;
RegKey::RegKey(std::unique_ptr<State> state) : state_(std::move(state)) {}
RegKey::RegKey(RegKey&&) noexcept = default;
RegKey& RegKey::operator=(RegKey&&) noexcept = default;
RegKey::~RegKey() = default;

namespace {

using standin_registry::Call;
using standin_registry::HiveKey;

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

bool can_read(RegAccess a) { return a != RegAccess::SetValue; }
bool can_set(RegAccess a) { return a != RegAccess::Read; }

RegResult<RegKey> open_or_create(std::string_view subkey, RegAccess access, Call call) {
  if (has_nul(subkey)) return {kErrorInvalidParameter, {}};
  auto parts = standin_registry::split_key_path(subkey);
  if (!parts.ok()) return {parts.code, {}};
  auto state = std::make_unique<RegKey::State>();
  state->folded = standin_registry::fold_path(parts.value);
  state->parts = std::move(parts.value);
  state->access = access;
  std::uint32_t code = standin_registry::visit_hive([&](standin_registry::Visit& v) {
    if (auto fail = v.before_call(call, state->folded, std::nullopt)) return fail;
    if (!state->parts.empty()) {
      if (call == Call::Create) {
        std::size_t before = v.hive.keys.size();
        auto created = v.hive.create_key(state->parts);
        if (!created.ok()) return created.code;
        if (v.hive.keys.size() != before) v.hive_changed = true;
      } else if (v.hive.find_key(state->folded) == nullptr) {
        return kErrorFileNotFound;
      }
    }
    v.after_call(std::nullopt);
    return kErrorSuccess;
  });
  if (code != kErrorSuccess) return {code, {}};
  return {kErrorSuccess, RegKey(std::move(state))};
}

// Checks the handle and the name, then runs `fn` on the key inside a visit.
// Values live only below the first level; HKLM itself holds none.
template <typename Fn>
std::uint32_t on_value(const RegKey& key, std::string_view name, Call call, bool write, Fn fn) {
  if (!key.is_open()) return kErrorInvalidHandle;
  const RegKey::State& s = *key.state();
  if (write ? !can_set(s.access) : !can_read(s.access)) return kErrorAccessDenied;
  if (has_nul(name)) return kErrorInvalidParameter;
  return standin_registry::visit_hive([&](standin_registry::Visit& v) {
    if (auto fail = v.before_call(call, s.folded, name)) return fail;
    std::uint32_t code;
    if (s.parts.empty()) {
      code = write && call == Call::SetValue ? kErrorAccessDenied : kErrorFileNotFound;
    } else if (HiveKey* k = v.hive.find_key(s.folded)) {
      code = fn(v, *k);
    } else {
      code = kErrorKeyDeleted;
    }
    if (code == kErrorSuccess) v.after_call(name);
    return code;
  });
}

}  // namespace

RegResult<RegKey> reg_open_key(std::string_view subkey, RegAccess access) {
  return open_or_create(subkey, access, Call::Open);
}

RegResult<RegKey> reg_create_key(std::string_view subkey, RegAccess access) {
  return open_or_create(subkey, access, Call::Create);
}

RegResult<RegValueInfo> reg_query_value_info(const RegKey& key, std::string_view name) {
  RegResult<RegValueInfo> out;
  out.code = on_value(key, name, Call::QueryInfo, false, [&](standin_registry::Visit&, HiveKey& k) {
    const standin_registry::HiveValue* v = standin_registry::find_value(k, name);
    if (v == nullptr) return kErrorFileNotFound;
    out.value = RegValueInfo{v->type, static_cast<std::uint32_t>(v->data.size())};
    return kErrorSuccess;
  });
  return out;
}

RegResult<RegValueData> reg_query_value_data(const RegKey& key, std::string_view name,
                                             std::uint32_t capacity) {
  RegResult<RegValueData> out;
  out.code = on_value(key, name, Call::QueryData, false, [&](standin_registry::Visit&, HiveKey& k) {
    const standin_registry::HiveValue* v = standin_registry::find_value(k, name);
    if (v == nullptr) return kErrorFileNotFound;
    if (v->data.size() > capacity) return kErrorMoreData;
    out.value = RegValueData{v->type, v->data};
    return kErrorSuccess;
  });
  if (!out.ok()) out.value = {};
  return out;
}

std::uint32_t reg_set_value(const RegKey& key, std::string_view name, std::uint32_t type,
                            std::span<const std::uint8_t> data) {
  if (data.size() > std::numeric_limits<std::uint32_t>::max()) return kErrorInvalidParameter;
  return on_value(key, name, Call::SetValue, true, [&](standin_registry::Visit& v, HiveKey& k) {
    standin_registry::set_value(k, name, type, std::vector<std::uint8_t>(data.begin(), data.end()));
    v.hive_changed = true;
    return kErrorSuccess;
  });
}

std::uint32_t reg_delete_value(const RegKey& key, std::string_view name) {
  return on_value(key, name, Call::DeleteValue, true, [&](standin_registry::Visit& v, HiveKey& k) {
    if (!standin_registry::delete_value(k, name)) return kErrorFileNotFound;
    v.hive_changed = true;
    return kErrorSuccess;
  });
}

}  // namespace platform
