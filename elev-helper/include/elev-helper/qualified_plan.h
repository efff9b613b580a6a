// What the qualified configuration verbs share: the digest form, the target
// rules that an incoming operation and a stored rollback item both obey, and
// the put-back of a list of values with read-back verification.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "actions/registry.h"

namespace elev::qualified {

inline constexpr std::size_t kMaxOperations = 32;
// The most data one stored prior state may carry.
inline constexpr std::size_t kMaxStoredValueBytes = 16384;

// Exactly 64 characters, digits and lowercase a-f only.
bool is_qualification_digest(std::string_view digest);

// '/' turned into '\', then ASCII-lowercased. Only for checks: the registry
// calls and the stored snapshot use the subkey as received.
std::string normalized_subkey(std::string_view subkey);

// False for a protected place (a plain prefix test on the normalized
// subkey), a subkey of 0 or over 512 bytes or holding a line break, '*' or
// '?', or a name of 0 or over 256 bytes or holding a line break.
bool is_allowed_target(const actions::RegistryTarget& target);

// Equal for two targets that name the same value: the normalized subkey and
// the ASCII-lowercased name.
std::string target_identity(const actions::RegistryTarget& target);

// One value a verb changes, in request or snapshot order.
struct PlanEntry {
  actions::RegistryTarget target;
  // The state to put there: for apply the value to write (existed false: the
  // value is deleted), for rollback the stored prior state.
  actions::RegistrySnapshot wanted;
  // Read from the machine before anything was written.
  actions::RegistrySnapshot before;
};

// A state a rollback item may hold: a value with at most
// kMaxStoredValueBytes of data, or an absent one with type 0 and no data.
bool is_storable_state(const actions::RegistrySnapshot& s);

// Same existence, and for a value that exists the same type and bytes.
bool same_state(const actions::RegistrySnapshot& a, const actions::RegistrySnapshot& b);

// Puts `state` back and reads it again; true only when it reads back equal.
bool restore_and_verify(const actions::RegistryTarget& target, const actions::RegistrySnapshot& state);

// Puts every entry back to its `before` state, last first, and reads each
// again. Every entry is tried whatever became of the others: stopping early
// would leave the rest changed. True when all read back equal.
bool restore_before_in_reverse(std::span<const PlanEntry> entries);

}  // namespace elev::qualified
