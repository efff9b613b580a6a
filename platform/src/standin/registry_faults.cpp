// Test-only faults of the stand-in: the file form of a planned fault and the
// firing of faults during a visit.
#include <array>
#include <limits>
#include <utility>

#include "common/hex.h"
#include "common/json.h"
#include "registry_store.h"

namespace platform::standin_registry {
namespace {

using reg_testing::FaultAction;

constexpr std::array<std::pair<Call, std::string_view>, 6> kCalls{{
    {Call::Open, "open"},
    {Call::Create, "create"},
    {Call::QueryInfo, "query_info"},
    {Call::QueryData, "query_data"},
    {Call::SetValue, "set_value"},
    {Call::DeleteValue, "delete_value"},
}};

constexpr std::array<std::pair<FaultAction, std::string_view>, 6> kActions{{
    {FaultAction::Fail, "fail"},
    {FaultAction::SetBefore, "set_before"},
    {FaultAction::SetAfter, "set_after"},
    {FaultAction::DeleteBefore, "delete_before"},
    {FaultAction::DeleteAfter, "delete_after"},
    {FaultAction::Crash, "crash"},
}};

template <typename E, std::size_t N>
std::string_view name_of(const std::array<std::pair<E, std::string_view>, N>& table, E e) {
  for (const auto& [v, n] : table) {
    if (v == e) return n;
  }
  return {};
}

template <typename E, std::size_t N>
std::optional<E> parse_name(const std::array<std::pair<E, std::string_view>, N>& table,
                            const common::json::Value* v) {
  if (v == nullptr || v->as_string() == nullptr) return std::nullopt;
  for (const auto& [e, n] : table) {
    if (n == *v->as_string()) return e;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> parse_u32_member(const common::json::Value& obj, std::string_view key) {
  const auto* v = obj.find(key);
  if (v == nullptr) return std::nullopt;
  auto n = v->as_u64();
  if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

std::optional<Fault> parse_fault(std::string_view line) {
  auto doc = common::json::parse(line);
  if (!doc.ok()) return std::nullopt;
  Fault f;
  auto call = parse_name(kCalls, doc->find("call"));
  auto action = parse_name(kActions, doc->find("action"));
  const auto* key = doc->find("key");
  const auto* name = doc->find("name");
  const auto* data = doc->find("data");
  auto nth = parse_u32_member(*doc, "nth");
  auto code = parse_u32_member(*doc, "code");
  auto type = parse_u32_member(*doc, "type");
  if (!call || !action || key == nullptr || key->as_string() == nullptr || !nth || *nth == 0 ||
      !code || !type || data == nullptr || data->as_string() == nullptr) {
    return std::nullopt;
  }
  if (name != nullptr && !name->is_null() && name->as_string() == nullptr) return std::nullopt;
  auto bytes = common::hex_decode(*data->as_string());
  if (!bytes.ok()) return std::nullopt;
  f.call = *call;
  f.action = *action;
  f.key = *key->as_string();
  if (name != nullptr && name->as_string() != nullptr) f.name = *name->as_string();
  f.nth = *nth;
  f.code = *code;
  f.type = *type;
  f.data = std::move(bytes).value();
  return f;
}

bool fault_matches(const Fault& f, Call call, const std::u16string& folded_key,
                   std::optional<std::string_view> name) {
  if (f.call != call) return false;
  auto parts = split_key_path(f.key);
  if (!parts.ok() || fold_path(parts.value) != folded_key) return false;
  // Opening and creating address no value, so a fault's name does not limit them.
  if (!f.name || call == Call::Open || call == Call::Create) return true;
  return name && fold_name(*name) == fold_name(*f.name);
}

// Another writer's change of the value the fault names.
void change_value(Hive& hive, const Fault& f, std::optional<std::string_view> call_name) {
  std::optional<std::string_view> name = f.name ? std::optional<std::string_view>(*f.name) : call_name;
  auto parts = split_key_path(f.key);
  if (!name || !parts.ok() || parts.value.empty()) return;
  bool is_set = f.action == FaultAction::SetBefore || f.action == FaultAction::SetAfter;
  if (is_set) {
    auto key = hive.create_key(parts.value);
    if (key.ok()) set_value(*key.value, *name, f.type, f.data);
  } else if (HiveKey* key = hive.find_key(fold_path(parts.value))) {
    delete_value(*key, *name);
  }
}

}  // namespace

std::string fault_line(const Fault& f) {
  std::string out = "{\"call\":";
  common::json::append_quoted(out, name_of(kCalls, f.call));
  out += ",\"key\":";
  common::json::append_quoted(out, f.key);
  if (f.name) {
    out += ",\"name\":";
    common::json::append_quoted(out, *f.name);
  }
  out += ",\"nth\":" + std::to_string(f.nth) + ",\"action\":";
  common::json::append_quoted(out, name_of(kActions, f.action));
  out += ",\"code\":" + std::to_string(f.code) + ",\"type\":" + std::to_string(f.type) +
         ",\"data\":\"" + common::hex_encode(f.data) + "\"}";
  return out;
}

std::optional<std::vector<Fault>> parse_faults(std::string_view text) {
  std::vector<Fault> out;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty()) continue;
    auto f = parse_fault(line);
    if (!f) return std::nullopt;
    out.push_back(std::move(*f));
  }
  return out;
}

std::uint32_t Visit::before_call(Call call, const std::u16string& folded_key,
                                 std::optional<std::string_view> name) {
  std::uint32_t failure = kErrorSuccess;
  fire_after.clear();
  for (auto it = faults.begin(); it != faults.end();) {
    if (!fault_matches(*it, call, folded_key, name)) {
      ++it;
      continue;
    }
    faults_changed = true;
    if (it->nth > 1) {
      --it->nth;
      ++it;
      continue;
    }
    Fault f = std::move(*it);
    it = faults.erase(it);
    switch (f.action) {
      case FaultAction::Fail:
        if (failure == kErrorSuccess) failure = f.code;
        break;
      case FaultAction::SetBefore:
      case FaultAction::DeleteBefore:
        change_value(hive, f, name);
        hive_changed = true;
        break;
      case FaultAction::Crash:
        crash_before_rename = true;
        break;
      case FaultAction::SetAfter:
      case FaultAction::DeleteAfter:
        fire_after.push_back(std::move(f));
        break;
    }
  }
  if (failure != kErrorSuccess) fire_after.clear();
  return failure;
}

void Visit::after_call(std::optional<std::string_view> name) {
  for (const Fault& f : fire_after) {
    change_value(hive, f, name);
    hive_changed = true;
  }
  fire_after.clear();
}

}  // namespace platform::standin_registry
