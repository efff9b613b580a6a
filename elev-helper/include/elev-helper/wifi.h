// Managed Wi-Fi profiles: the accepted field values and the profile document.
#pragma once

#include <string>
#include <string_view>

#include "elevation-protocol/verb.h"

namespace elev {

inline constexpr std::string_view kWifiProfilePrefix = "TheTavrelon-";

// 8-4-4-4-12 hexadecimal digits (either case) separated by '-', no braces.
bool is_valid_wifi_network_id(std::string_view network_id);
// 1 to 32 bytes, no NUL.
bool is_valid_wifi_ssid(std::string_view ssid);
// 8 to 63 bytes, each printable ASCII (0x20 to 0x7E).
bool is_valid_wifi_passphrase(std::string_view passphrase);

// '&' '<' '>' '"' and '\'' as entities, '&' first.
std::string xml_escape(std::string_view text);

// "TheTavrelon-" + the network id as received.
std::string wifi_profile_name(std::string_view network_id);

// The compact WPA2-Personal profile document (WLAN profile schema v1) for a
// checked payload. Both security values give the same document. The result
// holds the passphrase: it goes to the WLAN service and nowhere else.
std::string wifi_profile_xml(const elevation::InstallManagedWifi& v);

}  // namespace elev
