#include "registry_hive.h"

#include <limits>

#include "common/hex.h"
#include "common/json.h"

namespace platform::standin_registry {
namespace {

constexpr std::string_view kFormat = "kx-registry-hive-1";
constexpr const char* kFirstLevelKeys[] = {"HARDWARE", "SAM", "SECURITY", "SOFTWARE", "SYSTEM"};

HiveKey make_key(const std::vector<std::string>& parts, std::size_t count) {
  HiveKey k;
  std::vector<std::string> prefix(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(count));
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (i != 0) k.path += '\\';
    k.path += prefix[i];
  }
  k.folded = fold_path(prefix);
  return k;
}

std::optional<HiveValue> parse_value(const common::json::Value& v) {
  const auto* name = v.find("name");
  const auto* type = v.find("type");
  const auto* data = v.find("data");
  if (name == nullptr || type == nullptr || data == nullptr) return std::nullopt;
  auto t = type->as_u64();
  if (name->as_string() == nullptr || !t || *t > std::numeric_limits<std::uint32_t>::max() ||
      data->as_string() == nullptr) {
    return std::nullopt;
  }
  auto bytes = common::hex_decode(*data->as_string());
  if (!bytes.ok()) return std::nullopt;
  return HiveValue{*name->as_string(), static_cast<std::uint32_t>(*t), std::move(bytes).value()};
}

}  // namespace

Hive Hive::fresh() {
  Hive h;
  for (const char* name : kFirstLevelKeys) h.keys.push_back(make_key({name}, 1));
  return h;
}

HiveKey* Hive::find_key(const std::u16string& folded) {
  for (auto& k : keys) {
    if (k.folded == folded) return &k;
  }
  return nullptr;
}

RegResult<HiveKey*> Hive::create_key(const std::vector<std::string>& parts) {
  HiveKey* found = nullptr;
  for (std::size_t n = 1; n <= parts.size(); ++n) {
    HiveKey candidate = make_key(parts, n);
    found = find_key(candidate.folded);
    if (found != nullptr) continue;
    if (n == 1) return {kErrorAccessDenied, nullptr};
    keys.push_back(std::move(candidate));
    found = &keys.back();
  }
  return {kErrorSuccess, found};
}

HiveValue* find_value(HiveKey& key, std::string_view name) {
  std::u16string folded = fold_name(name);
  for (auto& v : key.values) {
    if (fold_name(v.name) == folded) return &v;
  }
  return nullptr;
}

void set_value(HiveKey& key, std::string_view name, std::uint32_t type,
               std::vector<std::uint8_t> data) {
  if (HiveValue* v = find_value(key, name)) {
    v->type = type;
    v->data = std::move(data);
    return;
  }
  key.values.push_back(HiveValue{stored_name(name), type, std::move(data)});
}

bool delete_value(HiveKey& key, std::string_view name) {
  std::u16string folded = fold_name(name);
  for (auto it = key.values.begin(); it != key.values.end(); ++it) {
    if (fold_name(it->name) == folded) {
      key.values.erase(it);
      return true;
    }
  }
  return false;
}

std::string serialize_hive(const Hive& hive) {
  std::string out = "{\"format\":";
  common::json::append_quoted(out, kFormat);
  out += ",\"keys\":[\n";
  for (std::size_t i = 0; i < hive.keys.size(); ++i) {
    const HiveKey& k = hive.keys[i];
    out += "{\"path\":";
    common::json::append_quoted(out, k.path);
    out += ",\"values\":[";
    for (std::size_t j = 0; j < k.values.size(); ++j) {
      const HiveValue& v = k.values[j];
      if (j != 0) out += ',';
      out += "{\"name\":";
      common::json::append_quoted(out, v.name);
      out += ",\"type\":" + std::to_string(v.type) + ",\"data\":\"" + common::hex_encode(v.data) + "\"}";
    }
    out += "]}";
    out += i + 1 < hive.keys.size() ? ",\n" : "\n";
  }
  out += "]}\n";
  return out;
}

std::optional<Hive> parse_hive(std::string_view text) {
  auto doc = common::json::parse(text);
  if (!doc.ok()) return std::nullopt;
  const auto* format = doc->find("format");
  const auto* keys = doc->find("keys");
  if (format == nullptr || format->as_string() == nullptr || *format->as_string() != kFormat ||
      keys == nullptr || keys->as_array() == nullptr) {
    return std::nullopt;
  }
  Hive hive;
  for (const auto& entry : *keys->as_array()) {
    const auto* path = entry.find("path");
    const auto* values = entry.find("values");
    if (path == nullptr || path->as_string() == nullptr || values == nullptr ||
        values->as_array() == nullptr) {
      return std::nullopt;
    }
    auto parts = split_key_path(*path->as_string());
    if (!parts.ok() || parts.value.empty()) return std::nullopt;
    HiveKey key = make_key(parts.value, parts.value.size());
    if (hive.find_key(key.folded) != nullptr) return std::nullopt;
    for (const auto& v : *values->as_array()) {
      auto value = parse_value(v);
      if (!value || find_value(key, value->name) != nullptr) return std::nullopt;
      key.values.push_back(std::move(*value));
    }
    hive.keys.push_back(std::move(key));
  }
  return hive;
}

}  // namespace platform::standin_registry
