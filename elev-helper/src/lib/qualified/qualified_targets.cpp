#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "common/text.h"
#include "elev-helper/qualified_plan.h"

namespace elev::qualified {
namespace {

constexpr std::size_t kDigestChars = 64;
constexpr std::size_t kMaxSubkeyBytes = 512;
constexpr std::size_t kMaxNameBytes = 256;

// Places that other verbs or the agent itself own; a qualified configuration
// must not reach them, whatever its qualification.
constexpr std::array<std::string_view, 5> kProtectedPrefixes = {
    "software\\policies\\microsoft\\windows defender",
    "software\\policies\\microsoft\\windowsfirewall",
    "software\\policies\\microsoft\\fve",
    "software\\microsoft\\windows\\currentversion\\policies\\system",
    "software\\corvane",
};

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

bool is_qualification_digest(std::string_view digest) {
  return digest.size() == kDigestChars && std::all_of(digest.begin(), digest.end(), is_lower_hex);
}

std::string normalized_subkey(std::string_view subkey) {
  std::string s(subkey);
  std::replace(s.begin(), s.end(), '/', '\\');
  return common::ascii_lower(s);
}

bool is_allowed_target(const actions::RegistryTarget& target) {
  const std::string normalized = normalized_subkey(target.subkey);
  for (std::string_view prefix : kProtectedPrefixes) {
    if (std::string_view(normalized).starts_with(prefix)) return false;
  }
  const std::string_view subkey = target.subkey;
  const std::string_view name = target.name;
  if (subkey.empty() || subkey.size() > kMaxSubkeyBytes) return false;
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  if (subkey.find_first_of("\n\r*?") != std::string_view::npos) return false;
  return name.find_first_of("\n\r") == std::string_view::npos;
}

std::string target_identity(const actions::RegistryTarget& target) {
  return normalized_subkey(target.subkey) + "\\" + common::ascii_lower(target.name);
}

}  // namespace elev::qualified
