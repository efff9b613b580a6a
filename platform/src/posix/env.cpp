#include "platform/env.h"

#include <cstdlib>
#include <string>

#include "common/text.h"

extern char** environ;

namespace platform {

std::optional<std::string> get_env(std::string_view name, bool* valid_unicode) {
  const char* v = std::getenv(std::string(name).c_str());
  if (valid_unicode != nullptr) *valid_unicode = true;
  if (v == nullptr) return std::nullopt;
  std::string s(v);
  if (!common::is_valid_utf8(s)) {
    if (valid_unicode != nullptr) *valid_unicode = false;
    return common::utf8_lossy(s);
  }
  return s;
}

void set_env(std::string_view name, std::string_view value) {
  ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void unset_env(std::string_view name) { ::unsetenv(std::string(name).c_str()); }

std::vector<std::pair<std::string, std::string>> env_snapshot() {
  std::vector<std::pair<std::string, std::string>> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    out.emplace_back(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  return out;
}

}  // namespace platform
