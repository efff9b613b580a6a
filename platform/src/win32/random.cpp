#include "platform/random.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace platform {

void random_bytes(std::span<std::uint8_t> out) {
  constexpr std::size_t kMaxChunk = std::numeric_limits<ULONG>::max();
  while (!out.empty()) {
    std::size_t n = std::min(out.size(), kMaxChunk);
    NTSTATUS status = BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      std::fprintf(stderr, "system randomness is unavailable (0x%08lX)\n", static_cast<unsigned long>(status));
      std::abort();
    }
    out = out.subspan(n);
  }
}

}  // namespace platform
