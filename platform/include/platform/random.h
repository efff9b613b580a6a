// System randomness.
#pragma once

#include <cstdint>
#include <span>

#include "common/result.h"

namespace platform {

// Fills `out` from the system's cryptographic generator, or answers the
// system's error when it cannot: for callers that must fail without ending
// the process.
common::Status try_random_bytes(std::span<std::uint8_t> out);

// Fills `out` from the system's cryptographic generator (BCryptGenRandom on
// Windows, getrandom on Linux). Aborts the process if the system cannot
// provide randomness: no caller can continue safely without it.
void random_bytes(std::span<std::uint8_t> out);

}  // namespace platform
