// Test-only (POSIX): the descriptors a process holds, read from /proc/self/fd,
// without the one the listing itself uses.
#pragma once

#ifndef _WIN32
#include <dirent.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kx_test {

inline std::vector<int> open_descriptors() {
  std::vector<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  const int own = ::dirfd(dir);
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd == own) continue;
    fds.push_back(static_cast<int>(fd));
  }
  ::closedir(dir);
  return fds;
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
