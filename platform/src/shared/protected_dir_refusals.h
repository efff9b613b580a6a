// The refusals of platform/protected_dir.h, worded alike on every system;
// `shown` is the entry's path as the system's text names it.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace platform::protected_dir_refusals {

inline common::Error link(const std::string& shown) {
  return common::make_error(shown + " is a link or reparse point; refusing to use it");
}
inline common::Error changeable(const std::string& shown) {
  return common::make_error(shown + " may be changed by other accounts; refusing to use it");
}
inline common::Error not_regular(const std::string& shown) {
  return common::make_error(shown + " is not a regular file; refusing to use it");
}
inline common::Error other_names(const std::string& shown) {
  return common::make_error(shown + " has other names through which it may be changed; refusing to use it");
}

// A single entry of the folder: no separator (`separators`), neither "." nor "..".
inline common::Status check_file_name(std::string_view name, std::string_view separators) {
  if (name.empty() || name.find_first_of(separators) != std::string_view::npos || name == "." || name == "..") {
    return common::make_error("not a file name: " + std::string(name));
  }
  return common::ok_status();
}

}  // namespace platform::protected_dir_refusals
