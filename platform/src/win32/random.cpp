#include "platform/random.h"

#include <windows.h>
#include <bcrypt.h>
#include <ntsecapi.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "shared/last_line.h"

namespace platform {

common::Status try_random_bytes(std::span<std::uint8_t> out) {
  constexpr std::size_t kMaxChunk = std::numeric_limits<ULONG>::max();
  while (!out.empty()) {
    std::size_t n = std::min(out.size(), kMaxChunk);
    NTSTATUS status = BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // The older interface to the same generator, for systems where the
    // preferred one is unavailable.
    if (status < 0 && RtlGenRandom(out.data(), static_cast<ULONG>(n))) status = 0;
    if (status < 0) {
      char text[64];
      std::snprintf(text, sizeof text, "BCryptGenRandom failed (0x%08lX)", static_cast<unsigned long>(status));
      return common::make_error(text);
    }
    out = out.subspan(n);
  }
  return common::ok_status();
}

void random_bytes(std::span<std::uint8_t> out) {
  if (!try_random_bytes(out).ok()) {
    detail::abort_with_line("system randomness is unavailable");
  }
}

}  // namespace platform
