#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

#include "posix/fd.h"
#include "shared/last_line.h"

namespace platform {

common::Status try_random_bytes(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // Large requests come back in parts, and a signal may interrupt a wait for
    // the pool at boot; both simply continue.
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return common::make_error(posix::errno_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return common::ok_status();
}

void random_bytes(std::span<std::uint8_t> out) {
  if (!try_random_bytes(out).ok()) {
    detail::abort_with_line("system randomness is unavailable");
  }
}

}  // namespace platform
