#include "platform/process_image.h"

#include <windows.h>

#include <string>

#include "win32_util.h"

namespace platform {

std::optional<std::string> process_image_path(std::uint32_t pid, std::size_t buffer_units) {
  if (buffer_units == 0 || buffer_units > MAXDWORD) return std::nullopt;
  win32::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.valid()) return std::nullopt;
  std::wstring buf(buffer_units, L'\0');
  DWORD size = static_cast<DWORD>(buffer_units);
  // The size goes in as the buffer's units and comes back as the path's,
  // without its terminating null; a path that does not fit fails the call.
  if (!QueryFullProcessImageNameW(process.get(), 0, buf.data(), &size)) return std::nullopt;
  return win32::narrow(std::wstring_view(buf.data(), size));
}

}  // namespace platform
