// Whole lines on the standard streams. In the service role standard error is
// usually not attached; writes then fail silently, which is what we want.
#pragma once

#include <cstdio>
#include <string>

namespace elev {

inline void write_line(std::FILE* stream, std::string line) {
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace elev
