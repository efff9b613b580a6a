// The process's free heap memory.
#pragma once

namespace platform {

// Hands memory that the heap holds free back to the system, so that a burst
// of clients leaves no lasting footprint. Costs a walk of the heap: call it
// after bursts, not per request.
void release_free_memory();

}  // namespace platform
