#include "platform/open_files.h"

namespace platform {

void raise_open_file_limit() {}

// A process's handles run out near 16 million.
std::uint64_t open_file_limit() { return std::uint64_t{1} << 24; }

}  // namespace platform
