// Requests for measuring the helper: well formed, signed, and refused by
// their signature because the signer is not the key the helper holds, so
// each one costs the whole road to the signature check and nothing more.
#pragma once

#include <cstddef>
#include <string>

#include "elev-helper/pipe_server.h"
#include "elev_signing.h"

namespace kx_bench {

struct RefusedRequest {
  elevation::ElevRequest request;
  std::string body;          // as a client sends it
  std::string signing_text;  // what the signature covers
};

// A registry change whose value makes the body `body_bytes` long (at least
// the size of the smallest such request).
inline RefusedRequest refused_request(const kx_test::CloudKey& signer, std::size_t body_bytes) {
  auto make = [&](std::size_t value_bytes) {
    RefusedRequest r;
    r.request = signer.sign("op-bench-0001",
                            elevation::ApplyChangeHklm{"SOFTWARE\\Kx\\Bench", "Value", "set_sz", std::string(value_bytes, 'v')});
    r.body = kx_test::request_body(r.request);
    r.signing_text = elevation::elevation_signing_text(r.request);
    return r;
  };
  RefusedRequest smallest = make(0);
  if (body_bytes <= smallest.body.size()) return smallest;
  return make(body_bytes - smallest.body.size());
}

inline constexpr std::size_t kSmallBody = 0;
inline constexpr std::size_t kLargeBody = elev::kMaxRequestBytes;

}  // namespace kx_bench
