// Stand-in for the WLAN service: interfaces and their profiles in <machine>/wlan.
#include "platform/wlan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

#include "common/hex.h"
#include "common/text.h"
#include "platform/paths.h"
#include "posix/fd.h"
#include "standin/dir_override.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// The Win32 codes the real service answers with in the same situations.
constexpr std::uint32_t kWlanInvalidParameter = 87;
constexpr std::uint32_t kErrorServiceNotActive = 1062;
constexpr std::uint32_t kErrorBadProfile = 1206;
// The stand-in's own reason code for a document it cannot take.
constexpr std::uint32_t kReasonInvalidProfile = 1;

standin::DirOverride g_wlan_dir;

fs::path wlan_dir() { return g_wlan_dir.get_or(machine_dir() / "wlan"); }

fs::path interface_dir(const WlanInterface& iface) { return wlan_dir() / "interfaces" / iface.guid; }

std::optional<std::string> read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fault file's numbers, "A" or "A B"; missing numbers read as 0.
std::optional<std::pair<std::uint32_t, std::uint32_t>> fault(const fs::path& p) {
  auto text = read_text(p);
  if (!text) return std::nullopt;
  std::string_view t = common::trim(*text);
  std::size_t blank = t.find(' ');
  std::uint32_t a = common::parse_u32(t.substr(0, blank)).value_or(0);
  std::uint32_t b = blank == std::string_view::npos ? 0 : common::parse_u32(common::trim(t.substr(blank))).value_or(0);
  return std::pair{a, b};
}

bool is_guid_text(std::string_view s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !(common::is_hex_digit(s[i]) && !(s[i] >= 'A' && s[i] <= 'F'))) return false;
  }
  return true;
}

std::string xml_unescape(std::string_view s) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    bool replaced = false;
    for (auto [entity, c] : kEntities) {
      if (s.substr(i, entity.size()) == entity) {
        out += c;
        i += entity.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += s[i++];
  }
  return out;
}

// The service names a profile after the document's <name>.
std::optional<std::string> profile_name_of(std::string_view xml) {
  std::size_t open = xml.find("<name>");
  if (open == std::string_view::npos) return std::nullopt;
  open += 6;
  std::size_t close = xml.find("</name>", open);
  if (close == std::string_view::npos) return std::nullopt;
  return xml_unescape(xml.substr(open, close - open));
}

// A profile name becomes a file name; one that cannot be a single file name
// is refused as the service refuses a bad parameter.
bool usable_as_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Written aside and renamed into place, readable by the owner only: the
// document holds the network key.
std::uint32_t store_profile(const fs::path& dir, const std::string& name, std::string_view xml) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return static_cast<std::uint32_t>(ec.value());
  const fs::path target = dir / (name + ".xml");
  const fs::path temp = dir / (name + ".xml.new");
  posix::Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return static_cast<std::uint32_t>(errno);
  for (std::size_t at = 0; at < xml.size();) {
    ssize_t n = ::write(fd.get(), xml.data() + at, xml.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return static_cast<std::uint32_t>(errno);
    at += static_cast<std::size_t>(n);
  }
  fd.reset();
  if (::rename(temp.c_str(), target.c_str()) != 0) return static_cast<std::uint32_t>(errno);
  return 0;
}

}  // namespace

common::Result<WlanClient> WlanClient::open() {
  std::error_code ec;
  if (!fs::is_directory(wlan_dir(), ec)) {
    return common::make_error("the WLAN service is not running (os error " + std::to_string(kErrorServiceNotActive) +
                              ")");
  }
  return WlanClient(1);
}

// The stand-in's service keeps nothing open for a client.
void WlanClient::Close::operator()(std::uintptr_t) const {}

common::Result<std::vector<WlanInterface>> WlanClient::interfaces() const {
  if (auto f = fault(wlan_dir() / "enum-error")) {
    return common::make_error("the interface list is unavailable (os error " + std::to_string(f->first) + ")");
  }
  std::vector<WlanInterface> out;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(wlan_dir() / "interfaces", ec)) {
    std::string name = e.path().filename().string();
    if (e.is_directory(ec) && is_guid_text(name)) out.push_back(WlanInterface{std::move(name)});
  }
  std::sort(out.begin(), out.end(), [](const WlanInterface& a, const WlanInterface& b) { return a.guid < b.guid; });
  return out;
}

WlanSetProfileResult WlanClient::set_profile(const WlanInterface& iface, std::string_view profile_xml) const {
  const fs::path dir = interface_dir(iface);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return {kWlanInvalidParameter, 0};
  if (auto f = fault(dir / "set-profile-error")) return {f->first, f->second};
  auto name = profile_name_of(profile_xml);
  if (!name || profile_xml.find("<WLANProfile") == std::string_view::npos) return {kErrorBadProfile, kReasonInvalidProfile};
  if (!usable_as_file_name(*name)) return {kWlanInvalidParameter, 0};
  return {store_profile(dir / "profiles", *name, profile_xml), 0};
}

bool WlanClient::profile_readable(const WlanInterface& iface, std::string_view name) const {
  const fs::path dir = interface_dir(iface);
  if (fault(dir / "get-profile-error")) return false;
  if (!usable_as_file_name(name)) return false;
  std::error_code ec;
  return fs::is_regular_file(dir / "profiles" / (std::string(name) + ".xml"), ec);
}

namespace wlan_testing {

void set_wlan_dir(const std::filesystem::path& dir) { g_wlan_dir.set(dir); }

}  // namespace wlan_testing

}  // namespace platform
