// Machine-wide registry values: snapshot, write, guarded change with
// read-back verification, and restore. Every failure is a text that quotes
// the registry's Win32 error code in decimal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/result.h"

namespace actions {

// A value under HKEY_LOCAL_MACHINE. `subkey` is used for the registry calls
// exactly as given; an empty `name` is the key's default value.
struct RegistryTarget {
  std::string subkey;
  std::string name;
};

// Data to write: the type is passed through unchanged; the length must fit
// in 32 bits.
struct RegistryValue {
  std::uint32_t typ = 0;
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

// The state of one value at one moment. A value whose key or value was
// missing has existed false, typ 0 and no bytes.
struct RegistrySnapshot {
  bool existed = false;
  std::uint32_t typ = 0;
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const RegistrySnapshot&, const RegistrySnapshot&) = default;
};

// The outcomes of apply_registry_change.
struct RegistryRefused {  // out of scope; nothing was read or written
  std::string text;
};
struct RegistryApplied {  // reads back exactly as requested
  RegistrySnapshot before;
  bool verified = true;
};
struct RegistryRolledBack {  // written, read-back failed or differed, prior state put back
  std::string text;
};
struct RegistryFailed {  // prior state unreadable, or the write failed
  std::string text;
};
using RegistryChangeOutcome =
    std::variant<RegistryRefused, RegistryApplied, RegistryRolledBack, RegistryFailed>;

common::Result<RegistrySnapshot> read_registry_value(const RegistryTarget& target);

// Writes `value`, creating missing keys; nullopt deletes the value (a missing
// key or value counts as deleted).
common::Status write_registry_value(const RegistryTarget& target,
                                    const std::optional<RegistryValue>& value);

// Deletes the value when the snapshot did not exist, else writes its type and
// bytes back.
common::Status restore_registry_value(const RegistryTarget& target, const RegistrySnapshot& snapshot);

// "HKLM\<subkey>\<name>" from the texts as given.
std::string registry_target_label(const RegistryTarget& target);

// {"existed":false} or {"existed":true,"typ":N,"bytes_hex":"..."}.
std::string registry_snapshot_json(const RegistrySnapshot& snapshot);

// The snapshot a successful write of `value` leaves behind (nullopt: a
// deleted value).
RegistrySnapshot registry_snapshot_of(const std::optional<RegistryValue>& value);

// Refuses out-of-scope targets, records the prior state, writes, reads back
// and restores the prior state by itself when the read-back does not match.
RegistryChangeOutcome apply_registry_change(const RegistryTarget& target,
                                            const std::optional<RegistryValue>& value);

}  // namespace actions
