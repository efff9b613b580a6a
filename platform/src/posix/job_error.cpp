#include "posix/job_error.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <system_error>

#include "platform/hresult.h"

namespace platform::posix {
namespace {

std::optional<std::uint32_t> win32_code_of(int err) {
  switch (err) {
    case ENOENT: return 2;   // ERROR_FILE_NOT_FOUND
    case ENOTDIR: return 3;  // ERROR_PATH_NOT_FOUND
    case EACCES:
    case EPERM: return 5;  // ERROR_ACCESS_DENIED
    case EBADF: return 6;  // ERROR_INVALID_HANDLE
    case ENOMEM:
    case EAGAIN: return 8;  // ERROR_NOT_ENOUGH_MEMORY
    case EINVAL:
    case ESRCH: return 87;    // ERROR_INVALID_PARAMETER (OpenProcess of a gone id)
    case EPIPE: return 109;   // ERROR_BROKEN_PIPE
    case ENOEXEC: return 193; // ERROR_BAD_EXE_FORMAT
    default: return std::nullopt;
  }
}

}  // namespace

common::Error job_error(int err) {
  if (auto code = win32_code_of(err)) return win32_error(*code);
  return common::make_error(std::system_category().message(err) + " (" + hresult_hex(kHrFail) + ")");
}

}  // namespace platform::posix
