#include "platform/open_files.h"

namespace platform {

void raise_open_file_limit() {}

}  // namespace platform
