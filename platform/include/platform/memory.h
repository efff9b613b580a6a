// The process's free heap memory.
#pragma once

namespace platform {

// Hands memory that the heap holds free back to the system, so that a burst
// of clients leaves no lasting footprint. Costs a walk of the heap: call it
// after bursts, not per request.
void release_free_memory();

// Makes the heap hand every large block (128 KiB and more) back to the system
// as soon as it is freed, instead of keeping it for reuse: for a server whose
// large buffers come in bursts. Process-wide; call once at start.
void return_large_blocks_at_once();

}  // namespace platform
