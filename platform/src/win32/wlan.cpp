#include "platform/wlan.h"

#include <windows.h>
#include <wlanapi.h>

#include <cstdio>

#include "common/hex.h"
#include "win32/win32_util.h"

namespace platform {
namespace {

constexpr DWORD kClientVersion = 2;

HANDLE client_handle(std::uintptr_t h) { return reinterpret_cast<HANDLE>(h); }

std::string guid_text(const GUID& g) {
  char buf[37];
  std::snprintf(buf, sizeof buf, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return std::string(buf, 36);
}

// The inverse of guid_text; the text always comes from there.
GUID guid_of(std::string_view text) {
  GUID g{};
  auto hex = [&](std::size_t at, std::size_t digits) {
    unsigned long v = 0;
    for (std::size_t i = 0; i < digits && at + i < text.size(); ++i) {
      v = (v << 4) | static_cast<unsigned long>(common::hex_digit_value(text[at + i]) & 0xF);
    }
    return v;
  };
  g.Data1 = hex(0, 8);
  g.Data2 = static_cast<unsigned short>(hex(9, 4));
  g.Data3 = static_cast<unsigned short>(hex(14, 4));
  static constexpr std::size_t kByteAt[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (std::size_t i = 0; i < 8; ++i) g.Data4[i] = static_cast<unsigned char>(hex(kByteAt[i], 2));
  return g;
}

// The key material must not outlive the call in memory this code owns.
void wipe(std::wstring& s) {
  volatile wchar_t* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
}

}  // namespace

common::Result<WlanClient> WlanClient::open() {
  DWORD negotiated = 0;
  HANDLE h = nullptr;
  const DWORD rc = WlanOpenHandle(kClientVersion, nullptr, &negotiated, &h);
  if (rc != ERROR_SUCCESS) return common::make_error(win32::error_text(rc));
  return WlanClient(reinterpret_cast<std::uintptr_t>(h));
}

void WlanClient::Close::operator()(std::uintptr_t handle) const { WlanCloseHandle(client_handle(handle), nullptr); }

common::Result<std::vector<WlanInterface>> WlanClient::interfaces() const {
  PWLAN_INTERFACE_INFO_LIST list = nullptr;
  const DWORD rc = WlanEnumInterfaces(client_handle(handle_.get()), nullptr, &list);
  if (rc != ERROR_SUCCESS) {
    if (list != nullptr) WlanFreeMemory(list);
    return common::make_error(win32::error_text(rc));
  }
  if (list == nullptr) return common::make_error("the interface list is unavailable");
  std::vector<WlanInterface> out;
  for (DWORD i = 0; i < list->dwNumberOfItems; ++i) out.push_back(WlanInterface{guid_text(list->InterfaceInfo[i].InterfaceGuid)});
  WlanFreeMemory(list);
  return out;
}

WlanSetProfileResult WlanClient::set_profile(const WlanInterface& iface, std::string_view profile_xml) const {
  const GUID guid = guid_of(iface.guid);
  std::wstring xml = win32::wide(profile_xml);
  DWORD reason = 0;
  // Flags 0: a profile for all users. No security descriptor: the default
  // one. TRUE: replace a profile of the same name.
  const DWORD rc = WlanSetProfile(client_handle(handle_.get()), &guid, 0, xml.c_str(), nullptr, TRUE, nullptr, &reason);
  wipe(xml);
  return {rc, reason};
}

bool WlanClient::profile_readable(const WlanInterface& iface, std::string_view name) const {
  const GUID guid = guid_of(iface.guid);
  const std::wstring wname = win32::wide(name);
  LPWSTR xml = nullptr;
  DWORD flags = 0;
  DWORD access = 0;
  const DWORD rc = WlanGetProfile(client_handle(handle_.get()), &guid, wname.c_str(), nullptr, &xml, &flags, &access);
  const bool returned = rc == ERROR_SUCCESS && xml != nullptr;
  if (xml != nullptr) WlanFreeMemory(xml);
  return returned;
}

namespace wlan_testing {
void set_wlan_dir(const std::filesystem::path&) {}
}  // namespace wlan_testing

}  // namespace platform
