#include "platform/std_stream.h"

#include <windows.h>

#include <string>

namespace platform {

bool write_std_stream(common::log_queue::Stream stream, std::string_view bytes) {
  HANDLE h = GetStdHandle(stream == common::log_queue::Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;  // a service has none
  // The lines read as they did when the C runtime's text streams wrote them.
  std::string text;
  text.reserve(bytes.size() + bytes.size() / 32);
  for (char c : bytes) {
    if (c == '\n') text += '\r';
    text += c;
  }
  std::string_view rest(text);
  while (!rest.empty()) {
    DWORD written = 0;
    const DWORD chunk = rest.size() > 0x10000 ? 0x10000 : static_cast<DWORD>(rest.size());
    if (!WriteFile(h, rest.data(), chunk, &written, nullptr) || written == 0) return false;
    rest.remove_prefix(written);
  }
  return true;
}

}  // namespace platform
