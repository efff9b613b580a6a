#include <algorithm>

#include "common/text.h"
#include "elev-helper/protected_services.h"

namespace elev {

bool is_protected_service(std::string_view name) {
  const std::string key = common::ascii_lower(common::trim(name));
  return std::find(kProtectedServices.begin(), kProtectedServices.end(), key) != kProtectedServices.end();
}

std::optional<std::string> service_name_refusal(std::string_view name) {
  if (common::trim(name).empty()) return "refused: empty service name";
  // The name goes to sc as one argument and into answer texts: a line break or
  // NUL would split either.
  if (name.size() > kMaxServiceNameBytes || name.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) {
    return "refused: invalid service name";
  }
  if (is_protected_service(name)) return "refused: '" + std::string(name) + "' is a system-critical service";
  return std::nullopt;
}

}  // namespace elev
