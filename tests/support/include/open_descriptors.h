// Test-only (POSIX): the descriptors a process holds, read from /proc.
#pragma once

#ifndef _WIN32
#include <dirent.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace kx_test {

// The descriptors listed in `listing` (a /proc/<pid>/fd), leaving out the
// one that lists them when the process is this one.
inline std::vector<int> listed_descriptors(const std::string& listing, bool own) {
  std::vector<int> fds;
  DIR* dir = ::opendir(listing.c_str());
  if (dir == nullptr) return fds;
  const int listing_fd = own ? ::dirfd(dir) : -1;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd == listing_fd) continue;
    fds.push_back(static_cast<int>(fd));
  }
  ::closedir(dir);
  return fds;
}

inline std::vector<int> open_descriptors() { return listed_descriptors("/proc/self/fd", true); }

// Those of another process.
inline std::vector<int> open_descriptors_of(std::uint32_t pid) {
  return listed_descriptors("/proc/" + std::to_string(pid) + "/fd", false);
}

// "3 7 9": the descriptors above the standard three, other than `except`.
inline std::string descriptors_beyond_standard(int except = -1) {
  std::string text;
  for (int fd : open_descriptors()) {
    if (fd <= 2 || fd == except) continue;
    text += (text.empty() ? "" : " ") + std::to_string(fd);
  }
  return text;
}

}  // namespace kx_test
#endif
