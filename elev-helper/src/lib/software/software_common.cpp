#include "software_common.h"

#include <sodium.h>

#include <array>

#include "common/hex.h"
#include "common/text.h"
#include "elev-helper/gate.h"
#include "platform/file.h"

namespace elev {
namespace {
constexpr std::size_t kReadBlockBytes = 65536;
}  // namespace

std::optional<elevation::ElevResponse> expiry_refusal(std::int64_t expires_unix, std::string_view expired,
                                                      std::string_view too_far_ahead) {
  switch (check_expiry(expires_unix, kExpiryHorizonSecs)) {
    case ExpiryVerdict::Expired: return elevation::refused_response(std::string(expired));
    case ExpiryVerdict::TooFarAhead: return elevation::refused_response(std::string(too_far_ahead));
    case ExpiryVerdict::Valid: break;
  }
  return std::nullopt;
}

std::string path_text(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

std::filesystem::path path_from_text(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

common::Result<std::optional<std::vector<std::uint8_t>>> read_whole_file(const std::filesystem::path& path,
                                                                         std::uint64_t max_bytes) {
  auto file = platform::open_file_denying_writes(path);
  if (!file.ok()) return std::move(file).error();
  std::vector<std::uint8_t> bytes;
  std::array<std::uint8_t, kReadBlockBytes> block;
  for (;;) {
    auto n = file->read(block);
    if (!n.ok()) return std::move(n).error();
    if (*n == 0) return std::optional(std::move(bytes));
    if (bytes.size() + *n > max_bytes) return std::optional<std::vector<std::uint8_t>>();
    bytes.insert(bytes.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

std::string too_large_text(std::uint64_t max_bytes) {
  return "file is larger than " + std::to_string(max_bytes) + " bytes";
}

std::string sha256_hex(const std::vector<std::uint8_t>& bytes) {
  std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest;
  crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
  return common::hex_encode(digest);
}

bool digest_equals(const std::vector<std::uint8_t>& bytes, std::string_view expected) {
  return common::equals_ignore_ascii_case(sha256_hex(bytes), expected);
}

}  // namespace elev
