#include "platform/std_stream.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

bool write_std_stream(common::log_queue::Stream stream, std::string_view bytes) {
  const int fd = stream == common::log_queue::Stream::Output ? STDOUT_FILENO : STDERR_FILENO;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace platform
