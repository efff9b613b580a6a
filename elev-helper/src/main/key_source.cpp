#include "elev-helper/helper_main.h"
#include "platform/env.h"

namespace elev {

std::string resolve_cloud_public_key(std::optional<std::string_view> arg) {
  // Shorter arguments are dropped without a word; the server reports the key.
  if (arg && arg->size() >= kMinKeyArgumentBytes) return std::string(*arg);
  bool valid_unicode = true;
  auto env = platform::get_env("KX_CLOUD_PUBLIC_HEX", &valid_unicode);
  if (env && valid_unicode && !env->empty()) return *env;
  return {};
}

}  // namespace elev
