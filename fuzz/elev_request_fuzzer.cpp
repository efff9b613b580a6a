// Feeds arbitrary bytes to the helper's request reader, as a client's body.
// What reads must give a signed text that reads back to the same request,
// its signature check under a fixed key must agree with libsodium's on that
// text, and the helper's answer must be a well-formed refusal (no fuzzer can
// sign for the key) or, for what does not read, the malformed answer.
#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "common/base64.h"
#include "common/json.h"
#include "elev-helper/request_handler.h"
#include "elevation-protocol/request.h"
#include "elevation-protocol/response.h"
#include "elevation-protocol/signing.h"
#include "elev_signing.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// A fixed key pair, so that a run is reproducible.
struct FixedKey {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  FixedKey() {
    check(sodium_init() >= 0);
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    seed.fill(7);
    crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  }
};

const FixedKey& fixed_key() {
  static const FixedKey key;
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  static const elev::RequestHandler handler = elev::make_elev_request_handler(
      std::make_shared<const elevation::VerificationKey>(elevation::VerificationKey{fixed_key().pk}));

  auto request = elevation::read_elev_request(body);
  // No input can carry a valid signature: every answer is given at once.
  const elev::Answer given = handler(body);
  check(!given.verb);
  auto answer = elevation::read_elev_response(given.reply);
  check(answer.ok() && !answer->ok && !answer->change);
  if (!request.ok()) {
    check(answer->message == "malformed request: " + request.error().text);
    return 0;
  }

  const std::string text = elevation::elevation_signing_text(*request);
  check(text.rfind("elev|" + request->op_id + "|{\"verb\":", 0) == 0);
  auto again = elevation::read_elev_request(kx_test::request_body(*request));
  check(again.ok() && *again == *request);
  check(elevation::elevation_signing_text(*again) == text);

  const elevation::VerificationKey key{fixed_key().pk};
  auto signature = common::base64_decode(request->signature);
  const bool raw = signature && signature->size() == crypto_sign_BYTES &&
                   crypto_sign_verify_detached(signature->data(), reinterpret_cast<const unsigned char*>(text.data()),
                                               text.size(), key.bytes.data()) == 0;
  check(elevation::verify_request_signature(*request, key) == raw);

  // Signed for real, the same request passes the check; one changed byte of
  // the signed text does not.
  elevation::ElevRequest signed_request = *request;
  std::array<unsigned char, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                       fixed_key().sk.data());
  signed_request.signature = common::base64_encode(sig);
  check(elevation::verify_request_signature(signed_request, key));
  signed_request.op_id += 'x';
  check(!elevation::verify_request_signature(signed_request, key));
  return 0;
}
