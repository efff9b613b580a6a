#include "platform/memory.h"

#include <windows.h>

namespace platform {

void release_free_memory() { HeapCompact(GetProcessHeap(), 0); }

}  // namespace platform
