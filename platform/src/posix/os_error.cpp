#include "platform/os_error.h"

#include <cerrno>
#include <string>

namespace platform {

std::string os_error_text(const std::error_code& ec) {
  if (ec.category() != std::system_category() && ec.category() != std::generic_category()) return ec.message();
  return std::system_category().message(ec.value()) + " (os error " + std::to_string(ec.value()) + ")";
}

std::error_code last_os_error_code() { return std::error_code(errno, std::system_category()); }

}  // namespace platform
