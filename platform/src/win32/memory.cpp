#include "platform/memory.h"

#include <windows.h>

namespace platform {

void release_free_memory() { HeapCompact(GetProcessHeap(), 0); }

// The process heap is one heap for every thread: HeapCompact reaches it all.
void release_thread_free_memory() {}

// The process heap (with its low-fragmentation front end) already keeps
// freed blocks for reuse and decommits only past its own thresholds.
void keep_free_memory_for_reuse() {}

// The process heap already serves large blocks from virtual allocations of
// their own, released when freed.
void return_large_blocks_at_once() {}

}  // namespace platform
