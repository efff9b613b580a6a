// The refusals of platform/protected_dir.h, worded alike on every system;
// `shown` is the entry's path as the system's text names it. Also the name
// an entry that took a protected folder's place is moved to.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/hex.h"
#include "common/result.h"
#include "platform/random.h"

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

// Taking a folder's name back: the entry that held it is moved to a name
// nobody could have prepared (64 random bits), beside it in the same holder.
// A few rounds, since an account that may create entries in the holder may
// put a new one there between the move and the making; it cannot win for
// ever, yet the helper must not loop on it.
inline constexpr int kReclaimAttempts = 3;

inline std::filesystem::path moved_aside_name(const std::filesystem::path& dir) {
  std::array<std::uint8_t, 8> bytes{};
  platform::random_bytes(bytes);
  std::filesystem::path aside = dir;
  aside += ".moved-" + common::hex_encode(bytes);
  return aside;
}

}  // namespace platform::protected_dir_refusals
