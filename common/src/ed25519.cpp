#include "common/ed25519.h"

#include <sodium.h>

#include <algorithm>

#include "common/base64.h"
#include "common/hex.h"

namespace common::ed25519 {

namespace {

// sodium_init picks the implementations once; the static makes the first call
// the only one, whichever thread gets there first.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// crypto_core_ed25519_add decodes both operands and fails only for an encoding
// that is not on the curve. crypto_core_ed25519_is_valid_point would also
// refuse small-order points, which a key may be (its signatures fail later).
bool is_curve_point(const std::array<std::uint8_t, 32>& encoding) {
  static constexpr unsigned char kIdentity[crypto_core_ed25519_BYTES] = {1};
  unsigned char sum[crypto_core_ed25519_BYTES];
  return crypto_core_ed25519_add(sum, encoding.data(), kIdentity) == 0;
}

}  // namespace

Result<PublicKey> parse_public_key_hex(std::string_view hex) {
  auto bytes = hex_decode(hex);
  if (!bytes) return std::move(bytes).error();
  if (bytes->size() != 32) return make_error("public key must be 32 bytes");
  PublicKey key;
  std::copy(bytes->begin(), bytes->end(), key.bytes.begin());
  if (!sodium_ready() || !is_curve_point(key.bytes)) {
    return make_error("signature error: Cannot decompress Edwards point");
  }
  return key;
}

// libsodium's verifier (built without ED25519_COMPAT) applies exactly the
// strict rules: S below L, R and the key not of small order nor
// non-canonical, and the cofactorless equation compared byte for byte.
bool verify(const PublicKey& key, std::string_view message, std::span<const std::uint8_t> signature) {
  if (signature.size() != crypto_sign_BYTES || !sodium_ready()) return false;
  return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.bytes.data()) == 0;
}

bool verify_base64(const PublicKey& key, std::string_view message, std::string_view signature_b64) {
  auto signature = base64_decode(signature_b64);
  if (!signature || signature->size() != crypto_sign_BYTES) return false;
  return verify(key, message, *signature);
}

}  // namespace common::ed25519
