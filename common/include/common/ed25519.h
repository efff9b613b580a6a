// Ed25519 public keys given as hexadecimal text, and strict signature checks.
// Both programs verify cloud signatures with these, so that a key or a
// signature one of them refuses is refused by the other as well.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/result.h"

namespace common::ed25519 {

struct PublicKey {
  std::array<std::uint8_t, 32> bytes{};
};

// Decodes the 64 hexadecimal characters of a public key and checks that they
// name a curve point. Texts: "Odd number of digits", "Invalid character '{c}'
// at position {i}", "public key must be 32 bytes", and "signature error:
// Cannot decompress Edwards point". A point of small order is accepted here;
// the signature check refuses every signature under it.
Result<PublicKey> parse_public_key_hex(std::string_view hex);

// Strict Ed25519 (RFC 8032, no context, no prehash): S must be reduced, R and
// the key must not be of small order, and R must equal the recomputed
// encoding byte for byte.
bool verify(const PublicKey& key, std::string_view message, std::span<const std::uint8_t> signature);

// verify() of a signature given as strict standard base64 (no whitespace,
// padding only where it belongs, unused bits zero) of exactly 64 bytes, so one
// signature has exactly one accepted text.
bool verify_base64(const PublicKey& key, std::string_view message, std::string_view signature_b64);

}  // namespace common::ed25519
