// Native Wi-Fi: the machine's wireless interfaces and their profiles.
//
// Win32: WlanOpenHandle (client version 2), WlanEnumInterfaces, WlanSetProfile,
// WlanGetProfile, WlanFreeMemory and WlanCloseHandle. Documents are UTF-8
// here and UTF-16 at the system boundary.
//
// POSIX stand-in, a folder <machine>/wlan:
//   wlan/                         absent: the WLAN service is not running
//   wlan/enum-error               "CODE": listing the interfaces fails with CODE
//   wlan/interfaces/              absent: the machine has no wireless adapter
//   wlan/interfaces/<guid>/       one adapter; <guid> in the 8-4-4-4-12 form,
//                                 lowercase; listed in name order
//   .../<guid>/profiles/<name>.xml    the adapter's profiles, file mode 0600
//   .../<guid>/set-profile-error  "CODE REASON": storing a profile fails
//   .../<guid>/get-profile-error  "CODE": reading a profile back fails
// A stored profile's name is the text of the document's first <name> element.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/owned.h"

namespace platform {

struct WlanInterface {
  std::string guid;  // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lowercase
};

// What WlanSetProfile answered: its error code (0 on success) and the reason
// code it reported alongside.
struct WlanSetProfileResult {
  std::uint32_t error = 0;
  std::uint32_t reason = 0;
  bool ok() const { return error == 0; }
};

// One client handle of the WLAN service; closed when the owner ends.
class WlanClient {
 public:
  // Negotiates client version 2. Fails (with the system's error text) when
  // the service cannot be reached.
  static common::Result<WlanClient> open();

  // The wireless interfaces in the system's order; the system's list is
  // copied and released at once.
  common::Result<std::vector<WlanInterface>> interfaces() const;

  // Stores `profile_xml` on the interface for all users, replacing a profile
  // of the same name. The document is wiped from the buffers this call makes.
  WlanSetProfileResult set_profile(const WlanInterface& iface, std::string_view profile_xml) const;

  // True when the system hands back the document of the profile `name`; the
  // document is released unread (it may carry key material).
  bool profile_readable(const WlanInterface& iface, std::string_view name) const;

 private:
  explicit WlanClient(std::uintptr_t handle) : handle_(handle) {}
  struct Close {
    void operator()(std::uintptr_t handle) const;
  };
  Owned<std::uintptr_t, 0, Close> handle_;
};

// Test-only control of the POSIX stand-in; does nothing on Windows.
namespace wlan_testing {
// Points this process's stand-in at another folder than <machine>/wlan (an
// empty path: back to the default).
void set_wlan_dir(const std::filesystem::path& dir);
}  // namespace wlan_testing

}  // namespace platform
