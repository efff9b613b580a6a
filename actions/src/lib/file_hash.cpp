#include <sodium.h>

#include <array>
#include <cstdint>
#include <vector>

#include "actions/artifacts.h"
#include "common/hex.h"
#include "platform/file.h"
#include "platform/protected_dir.h"

namespace actions {

namespace {
constexpr std::size_t kHashBlockBytes = 65536;

// `read` fills a block and answers how much it holds, 0 at the end. A
// failure is the read's own.
template <typename Read>
common::Result<std::string> sha256_of_blocks(Read read) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<std::uint8_t> block(kHashBlockBytes);
  for (;;) {
    common::Result<std::size_t> n = read(std::span<std::uint8_t>(block));
    if (!n.ok()) return std::move(n).error();
    if (*n == 0) break;
    crypto_hash_sha256_update(&state, block.data(), *n);
  }
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest;
  crypto_hash_sha256_final(&state, digest.data());
  return common::hex_encode(digest);
}

}  // namespace

common::Result<std::string> file_sha256(const std::filesystem::path& path) {
  auto file = platform::open_file_denying_writes(path);
  if (!file.ok()) return common::make_error("open staged MSI failed: " + file.error().text);
  auto digest = sha256_of_blocks([&](std::span<std::uint8_t> block) { return file->read(block); });
  if (!digest.ok()) return common::make_error("read staged MSI failed: " + digest.error().text);
  return digest;
}

common::Result<std::string> held_file_sha256(const platform::HeldFile& file) {
  std::uint64_t at = 0;
  auto digest = sha256_of_blocks([&](std::span<std::uint8_t> block) {
    common::Result<std::size_t> n = file.read_at(at, block);
    if (n.ok()) at += *n;
    return n;
  });
  if (!digest.ok()) return common::wrap_error("read staged file failed", std::move(digest).error());
  return digest;
}

}  // namespace actions
