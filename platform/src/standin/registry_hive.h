// The stand-in's hive: its in-memory form, names compared the registry's way,
// and the readable text it is stored as.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace platform::standin_registry {

// The comparison form of a name: UTF-16 with letters upper-cased.
std::u16string fold_name(std::string_view utf8);

// The text the hive stores for a name: invalid UTF-8 replaced the way the
// conversion to UTF-16 replaces it, so stored and compared forms agree.
std::string stored_name(std::string_view utf8);

// Splits a key path into its components. A single trailing "\" is ignored;
// any other empty component gives kErrorBadPathname. An empty path is the
// root (no components).
RegResult<std::vector<std::string>> split_key_path(std::string_view path);

std::u16string fold_path(const std::vector<std::string>& parts);

struct HiveValue {
  std::string name;
  std::uint32_t type = kRegNone;
  std::vector<std::uint8_t> data;
};

struct HiveKey {
  std::string path;  // components joined by "\", spelled as first created
  std::u16string folded;
  std::vector<HiveValue> values;
};

struct Hive {
  std::vector<HiveKey> keys;  // every key but the root, parents before children

  // The fresh machine: the fixed first-level keys only.
  static Hive fresh();

  HiveKey* find_key(const std::u16string& folded);
  // Creates the key and every missing parent. A missing first-level key
  // cannot be created (kErrorAccessDenied).
  RegResult<HiveKey*> create_key(const std::vector<std::string>& parts);
};

HiveValue* find_value(HiveKey& key, std::string_view name);
void set_value(HiveKey& key, std::string_view name, std::uint32_t type,
               std::vector<std::uint8_t> data);
// True when a value was removed.
bool delete_value(HiveKey& key, std::string_view name);

// The file form: a JSON object with one key per line. Parsing fails on
// anything but a well-formed hive.
std::string serialize_hive(const Hive& hive);
std::optional<Hive> parse_hive(std::string_view text);

}  // namespace platform::standin_registry
