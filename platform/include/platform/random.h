// System randomness.
#pragma once

#include <cstdint>
#include <span>

namespace platform {

// Fills `out` from the system's cryptographic generator (BCryptGenRandom on
// Windows, getrandom on Linux). Aborts the process if the system cannot
// provide randomness: no caller can continue safely without it.
void random_bytes(std::span<std::uint8_t> out);

}  // namespace platform
