// The text a request's signature covers, and the signature check.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "elevation-protocol/request.h"
#include "elevation-protocol/verb.h"

namespace elevation {

// Compact JSON of the verb as read: the tag first, then every field in
// declaration order; absent `version` written as null, enumerations as names.
std::string canonical_verb_json(const Verb& verb);

// "elev|" + op_id + "|" + canonical_verb_json(verb), op_id taken verbatim.
std::string elevation_signing_text(const ElevRequest& request);

struct VerificationKey {
  std::array<std::uint8_t, 32> bytes{};
};

// Decodes the 64 hexadecimal characters of a public key and checks that they
// name a curve point. Texts: "Odd number of digits", "Invalid character '{c}'
// at position {i}", "public key must be 32 bytes", and "signature error:
// Cannot decompress Edwards point". A point of small order is accepted here;
// the signature check refuses every signature under it.
common::Result<VerificationKey> parse_verification_key(std::string_view hex);

// Strict Ed25519 (RFC 8032, no context, no prehash): S must be reduced, R and
// the key must not be of small order, and R must equal the recomputed
// encoding byte for byte.
bool verify_ed25519(const VerificationKey& key, std::string_view message, std::span<const std::uint8_t> signature);

// True only when the request's `signature` is canonical base64 of exactly 64
// bytes that verify over elevation_signing_text(request).
bool verify_request_signature(const ElevRequest& request, const VerificationKey& key);

}  // namespace elevation
