// The process's free heap memory.
#pragma once

namespace platform {

// Hands memory that the heap holds free back to the system, so that a burst
// of clients leaves no lasting footprint. Costs a walk of the heap: call it
// after bursts, not per request.
void release_free_memory();

// Lets the heap keep what it frees for the next requests, instead of handing
// it back to the system as soon as it is free and faulting it in again on the
// next request; release_free_memory still gives it all back. For a server
// process, once at its start.
void keep_free_memory_for_reuse();

// Makes the heap hand every large block (128 KiB and more) back to the system
// as soon as it is freed, instead of keeping it for reuse: for a server whose
// large buffers come in bursts. Process-wide; call once at start.
void return_large_blocks_at_once();

}  // namespace platform
