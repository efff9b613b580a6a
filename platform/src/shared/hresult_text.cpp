#include <cstdio>
#include <string>

#include "platform/hresult.h"

namespace platform {

std::string hresult_hex(std::uint32_t hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", hr);
  return buf;
}

std::string hresult_text(std::uint32_t hr) {
  std::string text = hresult_message(hr);
  if (text.empty()) return hresult_hex(hr);
  return text + " (" + hresult_hex(hr) + ")";
}

}  // namespace platform
