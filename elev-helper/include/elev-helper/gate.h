// The single entry of the elevated operations: signature, replay guard, then
// the verb's handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "elevation-protocol/request.h"
#include "elevation-protocol/response.h"
#include "elevation-protocol/signing.h"

namespace elev {

// op_ids already admitted, at most `max_entries`, oldest forgotten first. Kept
// in memory only: a restart of the service forgets every op_id.
class ReplayGuard {
 public:
  static constexpr std::size_t kMaxEntries = 16384;
  explicit ReplayGuard(std::size_t max_entries = kMaxEntries);

  // True when `op_id` was not seen and is now recorded; false for a repeat.
  bool admit(std::string_view op_id);

 private:
  struct KeyedHash {
    std::uint8_t key[16];
    std::size_t operator()(const std::string& s) const;
  };
  std::mutex mutex_;
  std::size_t max_entries_;
  std::deque<std::string> order_;
  std::unordered_set<std::string, KeyedHash> seen_;
};

elevation::ElevResponse execute_elevated_request(const elevation::ElevRequest& request,
                                                 const elevation::VerificationKey& key,
                                                 ReplayGuard& guard);

// The two halves of execute_elevated_request. The first checks the
// signature and the replay guard and never blocks: the refusal, or nothing
// when the request is admitted. The second runs the admitted request's verb,
// which may block until the verb is done.
std::optional<elevation::ElevResponse> admit_elevated_request(const elevation::ElevRequest& request,
                                                              const elevation::VerificationKey& key,
                                                              ReplayGuard& guard);
elevation::ElevResponse run_admitted_request(const elevation::ElevRequest& request);

enum class ExpiryVerdict { Valid, Expired, TooFarAhead };

// Valid from 60 seconds in the past to `horizon_secs` ahead, both ends
// included; a clock before 1970 reads as the largest time.
ExpiryVerdict check_expiry(std::int64_t expires_unix, std::int64_t horizon_secs);
inline constexpr std::int64_t kExpiryHorizonSecs = 1200;
inline constexpr std::int64_t kRemoteWipeHorizonSecs = 600;

// For a verb whose refusal does not tell an expired authorization from one
// too far ahead.
inline bool expiry_valid(std::int64_t expires_unix, std::int64_t horizon_secs = kExpiryHorizonSecs) {
  return check_expiry(expires_unix, horizon_secs) == ExpiryVerdict::Valid;
}

// True when the text's length in bytes is one of `lengths` and every byte is a
// hexadecimal digit (either case).
bool is_hex_of_allowed_length(std::string_view text, std::initializer_list<std::size_t> lengths);

inline constexpr std::string_view kBadSignature = "refused: bad or absent cloud signature";

}  // namespace elev
