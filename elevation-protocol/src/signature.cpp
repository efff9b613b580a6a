#include "elevation-protocol/signing.h"

namespace elevation {

bool verify_request_signature(const ElevRequest& request, const VerificationKey& key) {
  return common::ed25519::verify_base64(key, elevation_signing_text(request), request.signature);
}

}  // namespace elevation
