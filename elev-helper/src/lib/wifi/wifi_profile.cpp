#include <algorithm>

#include "common/hex.h"
#include "common/text.h"
#include "elev-helper/wifi.h"

namespace elev {
namespace {

constexpr std::string_view kProfileNamespace = "http://www.microsoft.com/networking/WLAN/profile/v1";

void element(std::string& out, std::string_view tag, std::string_view value) {
  out += '<';
  out += tag;
  out += '>';
  out += xml_escape(value);
  out += "</";
  out += tag;
  out += '>';
}

std::string upper_hex(std::string_view bytes) { return common::ascii_upper(common::hex_encode(bytes)); }

}  // namespace

bool is_valid_wifi_network_id(std::string_view id) {
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash_position = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_position ? id[i] != '-' : !common::is_hex_digit(id[i])) return false;
  }
  return true;
}

bool is_valid_wifi_ssid(std::string_view ssid) {
  return !ssid.empty() && ssid.size() <= 32 && ssid.find('\0') == std::string_view::npos;
}

bool is_valid_wifi_passphrase(std::string_view passphrase) {
  return passphrase.size() >= 8 && passphrase.size() <= 63 &&
         std::all_of(passphrase.begin(), passphrase.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string wifi_profile_name(std::string_view network_id) {
  return std::string(kWifiProfilePrefix) + std::string(network_id);
}

std::string wifi_profile_xml(const elevation::InstallManagedWifi& v) {
  std::string x = "<?xml version=\"1.0\"?><WLANProfile xmlns=\"";
  x += kProfileNamespace;
  x += "\">";
  element(x, "name", wifi_profile_name(v.network_id));
  x += "<SSIDConfig><SSID>";
  element(x, "hex", upper_hex(v.ssid));
  x += "</SSID>";
  element(x, "nonBroadcast", v.hidden ? "true" : "false");
  x += "</SSIDConfig>";
  element(x, "connectionType", "ESS");
  element(x, "connectionMode", "auto");
  x += "<MSM><security><authEncryption>";
  element(x, "authentication", "WPA2PSK");
  element(x, "encryption", "AES");
  element(x, "useOneX", "false");
  x += "</authEncryption><sharedKey>";
  element(x, "keyType", "passPhrase");
  element(x, "protected", "false");
  element(x, "keyMaterial", v.passphrase);
  x += "</sharedKey></security></MSM></WLANProfile>";
  return x;
}

}  // namespace elev
