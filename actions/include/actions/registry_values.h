// The data layouts of the registry's value types, for building the values
// that callers write.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "actions/registry.h"

namespace actions {

// REG_SZ / REG_EXPAND_SZ: the text as UTF-16LE followed by one zero unit.
RegistryValue registry_sz(std::string_view text);
RegistryValue registry_expand_sz(std::string_view text);
// REG_MULTI_SZ: each text as UTF-16LE with its zero unit, then one more zero
// unit ending the list.
RegistryValue registry_multi_sz(std::span<const std::string> texts);
// REG_DWORD and REG_QWORD: little-endian, 4 and 8 bytes.
RegistryValue registry_dword(std::uint32_t n);
RegistryValue registry_qword(std::uint64_t n);
// REG_BINARY: the bytes as they are.
RegistryValue registry_binary(std::span<const std::uint8_t> bytes);

}  // namespace actions
