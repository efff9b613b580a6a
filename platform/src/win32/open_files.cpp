#include "platform/open_files.h"

namespace platform {

void raise_open_file_limit() {}

std::uint64_t open_file_limit() { return 1u << 20; }

}  // namespace platform
