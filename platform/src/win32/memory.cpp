#include "platform/memory.h"

#include <windows.h>

namespace platform {

void release_free_memory() { HeapCompact(GetProcessHeap(), 0); }

// The process heap already serves large blocks from virtual allocations of
// their own, released when freed.
void return_large_blocks_at_once() {}

}  // namespace platform
