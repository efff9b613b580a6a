// Prior state of the registry values that a qualified configuration changes,
// kept as a compact JSON list.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace elevation {

struct QualifiedRollbackItem {
  std::string subkey;
  std::string name;
  bool existed = false;
  std::uint32_t typ = 0;  // REG_* type; 0 when the value did not exist
  std::string bytes_hex;  // lowercase, empty when the value did not exist
  bool operator==(const QualifiedRollbackItem&) const = default;
};

// Builds the item from a registry snapshot's facts. A value that did not exist
// gets type 0 and no data whatever the snapshot carried, so a restore never
// writes data that was not there.
QualifiedRollbackItem rollback_item_from_snapshot(std::string subkey, std::string name, bool existed, std::uint32_t typ,
                                                  std::span<const std::uint8_t> bytes);

// [{"subkey":..,"name":..,"existed":..,"typ":..,"bytes_hex":..},...]
std::string rollback_items_to_json(std::span<const QualifiedRollbackItem> items);

// Strict: one array; each item an object with the five keys exactly once and
// no other, or an array of exactly five; `typ` an integer within 32 bits.
// Any fault rejects the whole list. The strings are not looked into.
common::Result<std::vector<QualifiedRollbackItem>> rollback_items_from_json(std::string_view text);

}  // namespace elevation
