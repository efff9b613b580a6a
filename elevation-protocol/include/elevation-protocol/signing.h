// The text a request's signature covers, and the signature check.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/ed25519.h"
#include "common/result.h"
#include "elevation-protocol/request.h"
#include "elevation-protocol/verb.h"

namespace elevation {

// Compact JSON of the verb as read: the tag first, then every field in
// declaration order; absent `version` written as null, enumerations as names.
std::string canonical_verb_json(const Verb& verb);

// "elev|" + op_id + "|" + canonical_verb_json(verb), op_id taken verbatim.
std::string elevation_signing_text(const ElevRequest& request);

// The key and the strict check are shared with the installer broker.
using VerificationKey = common::ed25519::PublicKey;

inline common::Result<VerificationKey> parse_verification_key(std::string_view hex) {
  return common::ed25519::parse_public_key_hex(hex);
}

inline bool verify_ed25519(const VerificationKey& key, std::string_view message,
                           std::span<const std::uint8_t> signature) {
  return common::ed25519::verify(key, message, signature);
}

// True only when the request's `signature` is canonical base64 of exactly 64
// bytes that verify over elevation_signing_text(request).
bool verify_request_signature(const ElevRequest& request, const VerificationKey& key);

}  // namespace elevation
