// Small helpers shared by the Win32 implementations of this component.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/os_error.h"

namespace platform::win32 {

std::wstring wide(std::string_view s);
std::string narrow(std::wstring_view s);

// The system's message text for a code (trailing line breaks removed); empty
// when the system has none.
std::string system_message_text(DWORD code);

inline std::string error_text(DWORD code) {
  return os_error_text(std::error_code(static_cast<int>(code), std::system_category()));
}
inline common::Error last_error() { return common::make_error(error_text(GetLastError())); }

// The system folder and the Windows folder, searched for a bare program name
// before PATH (a test may have put one folder of its own in their place).
std::vector<std::wstring> system_program_dirs();

// One ReadFile call; 0 at the end of a file or once a pipe's writers are gone.
common::Result<std::size_t> read_handle(HANDLE h, std::span<std::uint8_t> out);

// The user of process `pid` as an opaque key (a hash of its user SID), never
// 0 nor all ones; nothing when the process has ended or may not be queried.
std::optional<std::uint64_t> process_user_key(DWORD pid);

// An owned handle, closed when the owner ends.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { reset(); }
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.release();
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset() {
    if (valid()) CloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace platform::win32
