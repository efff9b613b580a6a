// install_managed_wifi: one WPA2-Personal profile for all users on every
// wireless interface, verified by reading it back.
#include <string>

#include "elev-helper/gate.h"
#include "elev-helper/handlers.h"
#include "elev-helper/wifi.h"
#include "platform/wlan.h"

namespace elev {
namespace {

// The document carries the passphrase; it is cleared once the service has it.
void wipe(std::string& s) {
  volatile char* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

}  // namespace

ElevResponse handle_install_managed_wifi(const ElevRequest&, const elevation::InstallManagedWifi& v) {
  if (!expiry_valid(v.expires_unix)) {
    return elevation::refused_response("refused: managed Wi-Fi authorization is invalid");
  }
  if (!is_valid_wifi_network_id(v.network_id)) return elevation::refused_response("managed Wi-Fi identity is invalid");
  if (!is_valid_wifi_ssid(v.ssid)) return elevation::refused_response("managed Wi-Fi SSID is invalid");
  if (!is_valid_wifi_passphrase(v.passphrase)) return elevation::refused_response("managed Wi-Fi passphrase is invalid");

  const std::string name = wifi_profile_name(v.network_id);
  std::string xml = wifi_profile_xml(v);
  auto client = platform::WlanClient::open();
  if (!client.ok()) {
    wipe(xml);
    return elevation::refused_response("managed Wi-Fi service unavailable");
  }
  auto interfaces = client->interfaces();
  if (!interfaces.ok()) {
    wipe(xml);
    return elevation::refused_response("no manageable Wi-Fi interface found");
  }
  // One interface that took the profile and gives it back is enough; a
  // failure on one adapter does not stop the others.
  std::size_t verified = 0;
  std::uint32_t last_reason = 0;
  for (const platform::WlanInterface& iface : *interfaces) {
    platform::WlanSetProfileResult set = client->set_profile(iface, xml);
    last_reason = set.reason;
    if (set.ok() && client->profile_readable(iface, name)) ++verified;
  }
  wipe(xml);
  if (verified == 0) {
    return elevation::refused_response("managed Wi-Fi profile installation failed (reason " +
                                       std::to_string(last_reason) + ")");
  }
  return ElevResponse{true, "managed_wifi_profile_verified:" + std::to_string(verified), std::nullopt};
}

}  // namespace elev
