#include "actions/registry_values.h"

#include "common/text.h"
#include "platform/registry.h"

namespace actions {
namespace {

void append_utf16le(std::vector<std::uint8_t>& out, std::string_view text) {
  for (char16_t unit : common::utf8_to_utf16(text)) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  out.push_back(0);
  out.push_back(0);
}

RegistryValue little_endian(std::uint32_t typ, std::uint64_t n, int size) {
  RegistryValue v{typ, {}};
  for (int i = 0; i < size; ++i) v.bytes.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  return v;
}

}  // namespace

RegistryValue registry_sz(std::string_view text) {
  RegistryValue v{platform::kRegSz, {}};
  append_utf16le(v.bytes, text);
  return v;
}

RegistryValue registry_expand_sz(std::string_view text) {
  RegistryValue v{platform::kRegExpandSz, {}};
  append_utf16le(v.bytes, text);
  return v;
}

RegistryValue registry_multi_sz(std::span<const std::string> texts) {
  RegistryValue v{platform::kRegMultiSz, {}};
  for (const auto& t : texts) append_utf16le(v.bytes, t);
  v.bytes.push_back(0);
  v.bytes.push_back(0);
  return v;
}

RegistryValue registry_dword(std::uint32_t n) { return little_endian(platform::kRegDword, n, 4); }

RegistryValue registry_qword(std::uint64_t n) { return little_endian(platform::kRegQword, n, 8); }

RegistryValue registry_binary(std::span<const std::uint8_t> bytes) {
  return RegistryValue{platform::kRegBinary, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

}  // namespace actions
