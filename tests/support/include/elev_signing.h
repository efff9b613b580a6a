// Test-only: a cloud signer for elevation requests.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>

#include "common/base64.h"
#include "common/hex.h"
#include "common/json.h"
#include "elevation-protocol/request.h"
#include "elevation-protocol/signing.h"
#include "elev_response_print.h"

namespace kx_test {

struct CloudKey {
  std::array<std::uint8_t, 32> pk{};
  std::array<std::uint8_t, 64> sk{};

  static CloudKey fresh() {
    if (sodium_init() < 0) abort();
    CloudKey k;
    crypto_sign_keypair(k.pk.data(), k.sk.data());
    return k;
  }
  std::string public_hex() const { return common::hex_encode(pk); }
  elevation::VerificationKey verification_key() const { return elevation::VerificationKey{pk}; }

  std::string sign_text(const std::string& text) const {
    std::array<std::uint8_t, 64> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                         sk.data());
    return common::base64_encode(sig);
  }
  // A request for `verb`, signed over its canonical text.
  elevation::ElevRequest sign(std::string op_id, elevation::Verb verb) const {
    elevation::ElevRequest r{std::move(op_id), std::move(verb), ""};
    r.signature = sign_text(elevation::elevation_signing_text(r));
    return r;
  }
};

// The JSON body a client sends for `r`.
inline std::string request_body(const elevation::ElevRequest& r) {
  std::string out = "{\"op_id\":";
  common::json::append_quoted(out, r.op_id);
  out += ",\"verb\":" + elevation::canonical_verb_json(r.verb) + ",\"signature\":";
  common::json::append_quoted(out, r.signature);
  out += "}";
  return out;
}

}  // namespace kx_test
