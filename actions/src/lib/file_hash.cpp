#include <sodium.h>

#include <array>
#include <cstdint>
#include <vector>

#include "actions/artifacts.h"
#include "common/hex.h"
#include "platform/file.h"

namespace actions {

namespace {
constexpr std::size_t kHashBlockBytes = 65536;
}  // namespace

common::Result<std::string> file_sha256(const std::filesystem::path& path) {
  auto file = platform::open_file_denying_writes(path);
  if (!file.ok()) return common::make_error("open staged MSI failed: " + file.error().text);
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<std::uint8_t> block(kHashBlockBytes);
  for (;;) {
    auto n = file->read(block);
    if (!n.ok()) return common::make_error("read staged MSI failed: " + n.error().text);
    if (*n == 0) break;
    crypto_hash_sha256_update(&state, block.data(), *n);
  }
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest;
  crypto_hash_sha256_final(&state, digest.data());
  return common::hex_encode(digest);
}

}  // namespace actions
