// The reduced environments both programs hand to the processes they start:
// the elevation helper to the installer broker, the broker to its installer.
// Both keep the same allow-listed system variables, order them the same way
// and encode them as the UTF-16 block that process creation takes.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text.h"

namespace common {

// One variable: its name and value as the environment spelled them.
using EnvEntry = std::pair<std::string, std::string>;

// The system variables an installer may need; everything else (tokens, keys,
// bind addresses, user settings) stays behind.
inline constexpr std::array<std::string_view, 14> kInstallerEnvAllowList = {
    "ALLUSERSPROFILE", "CommonProgramFiles", "CommonProgramFiles(x86)", "CommonProgramW6432",
    "Path",            "ProgramData",        "ProgramFiles",            "ProgramFiles(x86)",
    "ProgramW6432",    "SystemDrive",        "SystemRoot",              "TEMP",
    "TMP",             "WINDIR",
};

// Variable names are case-insensitive on Windows, so "windir" is WINDIR.
inline bool is_allowed_installer_env_name(std::string_view name) {
  return std::any_of(kInstallerEnvAllowList.begin(), kInstallerEnvAllowList.end(),
                     [&](std::string_view allowed) { return equals_ignore_ascii_case(name, allowed); });
}

// The entries of `environment` whose names are allowed, in the order found.
inline std::vector<EnvEntry> allowed_installer_entries(const std::vector<EnvEntry>& environment) {
  std::vector<EnvEntry> kept;
  for (const EnvEntry& e : environment) {
    if (is_allowed_installer_env_name(e.first)) kept.push_back(e);
  }
  return kept;
}

// True when `a` sorts before `b`: ASCII letters lowercased, then unsigned
// bytes compared; when one name is a prefix of the other the shorter comes
// first. This is the order the system expects of an environment block.
inline bool compare_env_names(std::string_view a, std::string_view b) {
  auto lower = [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return static_cast<unsigned char>(u >= 'A' && u <= 'Z' ? u + ('a' - 'A') : u);
  };
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = lower(a[i]);
    unsigned char y = lower(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// Stable, so names equal but for letter case keep the order they came in.
inline void sort_env_entries(std::vector<EnvEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const EnvEntry& x, const EnvEntry& y) { return compare_env_names(x.first, y.first); });
}

// "name=value" and one 0 unit per entry, then the closing 0 unit. A block
// without entries still ends in two 0 units, as process creation requires.
inline std::u16string encode_env_block(const std::vector<EnvEntry>& entries) {
  std::u16string block;
  for (const EnvEntry& e : entries) {
    block += utf8_to_utf16(e.first);
    block += u'=';
    block += utf8_to_utf16(e.second);
    block += u'\0';
  }
  if (entries.empty()) block += u'\0';
  block += u'\0';
  return block;
}

}  // namespace common
