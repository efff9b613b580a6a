// Drives the stand-in registry from a separate process, so tests can check
// what other processes see and that concurrent writers lose nothing.
//
//   reg_tool <hive-dir> set <subkey> <name> <type> <hex>
//   reg_tool <hive-dir> get <subkey> <name>          prints "missing" or "<type> <hex>"
//   reg_tool <hive-dir> delete <subkey> <name>
//   reg_tool <hive-dir> fill <subkey> <prefix> <count>
//       sets <prefix>0 .. <prefix><count-1> to REG_DWORD 0 .. count-1
//   reg_tool <hive-dir> flip <subkey> <name> <count> <size>
//       writes <size> bytes of 0xaa, then of 0xbb, alternately, <count> times
//   reg_tool <hive-dir> watch <subkey> <name> <count> <size>
//       reads <count> times; each read must find the value missing or holding
//       <size> bytes that are all 0xaa or all 0xbb
//
// Exit status 0 on success, 1 on a registry error (its code printed), 2 when
// `watch` saw a torn value, 64 on bad usage.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/hex.h"
#include "common/text.h"
#include "platform/registry.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: reg_tool <hive-dir> set|get|delete|fill|flip|watch ...\n");
  return 64;
}

int fail(const char* what, std::uint32_t code) {
  std::printf("%s failed: %u\n", what, code);
  return 1;
}

int set(const std::string& subkey, const std::string& name, std::uint32_t type,
        const std::vector<std::uint8_t>& data) {
  auto key = platform::reg_create_key(subkey, platform::RegAccess::ReadSetValue);
  if (!key.ok()) return fail("create", key.code);
  if (auto code = platform::reg_set_value(key.value, name, type, data)) return fail("set", code);
  return 0;
}

// Reads the value: returns 0 and fills `out` (nullopt when missing), else 1.
int get(const std::string& subkey, const std::string& name,
        std::optional<platform::RegValueData>& out) {
  out.reset();
  auto key = platform::reg_open_key(subkey, platform::RegAccess::Read);
  if (key.code == platform::kErrorFileNotFound) return 0;
  if (!key.ok()) return fail("open", key.code);
  auto info = platform::reg_query_value_info(key.value, name);
  if (info.code == platform::kErrorFileNotFound) return 0;
  if (!info.ok()) return fail("query_info", info.code);
  auto data = platform::reg_query_value_data(key.value, name, info.value.size);
  if (!data.ok()) return fail("query_data", data.code);
  out = std::move(data.value);
  return 0;
}

bool uniform(const platform::RegValueData& v, std::size_t size) {
  if (v.bytes.size() != size || v.bytes.empty()) return false;
  std::uint8_t first = v.bytes[0];
  if (first != 0xaa && first != 0xbb) return false;
  for (auto b : v.bytes) {
    if (b != first) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return usage();
  std::vector<std::string> a(argv + 1, argv + argc);
  platform::reg_testing::set_registry_dir(a[0]);
  const std::string& cmd = a[1];
  const std::string& subkey = a[2];
  const std::string& name = a[3];

  if (cmd == "set" && a.size() == 6) {
    auto type = common::parse_u32(a[4]);
    auto data = common::hex_decode(a[5]);
    if (!type || !data.ok()) return usage();
    return set(subkey, name, *type, data.value());
  }
  if (cmd == "get" && a.size() == 4) {
    std::optional<platform::RegValueData> v;
    if (int rc = get(subkey, name, v)) return rc;
    if (!v) {
      std::printf("missing\n");
    } else {
      std::printf("%u %s\n", v->type, common::hex_encode(v->bytes).c_str());
    }
    return 0;
  }
  if (cmd == "delete" && a.size() == 4) {
    auto key = platform::reg_open_key(subkey, platform::RegAccess::SetValue);
    if (!key.ok()) return fail("open", key.code);
    if (auto code = platform::reg_delete_value(key.value, name)) return fail("delete", code);
    return 0;
  }
  if (cmd == "fill" && a.size() == 5) {
    auto count = common::parse_u32(a[4]);
    if (!count) return usage();
    for (std::uint32_t i = 0; i < *count; ++i) {
      std::vector<std::uint8_t> le = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8),
                                      static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 24)};
      if (int rc = set(subkey, name + std::to_string(i), platform::kRegDword, le)) return rc;
    }
    return 0;
  }
  if ((cmd == "flip" || cmd == "watch") && a.size() == 6) {
    auto count = common::parse_u32(a[4]);
    auto size = common::parse_u32(a[5]);
    if (!count || !size || *size == 0) return usage();
    for (std::uint32_t i = 0; i < *count; ++i) {
      if (cmd == "flip") {
        std::vector<std::uint8_t> data(*size, i % 2 == 0 ? 0xaa : 0xbb);
        if (int rc = set(subkey, name, platform::kRegBinary, data)) return rc;
        continue;
      }
      std::optional<platform::RegValueData> v;
      if (int rc = get(subkey, name, v)) return rc;
      if (v && !uniform(*v, *size)) {
        std::printf("torn value: type %u, %zu bytes\n", v->type, v->bytes.size());
        return 2;
      }
    }
    return 0;
  }
  return usage();
}
