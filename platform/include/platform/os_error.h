// The system's error text: the operating system's message for an error code,
// trailing line breaks removed, followed by " (os error N)" with the decimal
// code (a Win32 code on Windows, an errno value on POSIX).
#pragma once

#include <string>
#include <system_error>

#include "common/error.h"

namespace platform {

// System-category codes get the system's message; codes of other categories
// (library errors such as Asio's end of file) their category's own message.
std::string os_error_text(const std::error_code& ec);

// The calling thread's last system error (GetLastError / errno).
std::error_code last_os_error_code();
inline common::Error last_os_error() { return common::make_error(os_error_text(last_os_error_code())); }

}  // namespace platform
