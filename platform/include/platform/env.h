// The process environment.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// The variable's value as UTF-8; nullopt when absent. `valid_unicode` (when
// given) is set false when the stored value is not valid Unicode, in which
// case the lossy form is returned.
std::optional<std::string> get_env(std::string_view name, bool* valid_unicode = nullptr);
void set_env(std::string_view name, std::string_view value);
void unset_env(std::string_view name);
// Every variable of this process, in no particular order.
std::vector<std::pair<std::string, std::string>> env_snapshot();

}  // namespace platform
