// The process's free heap memory. A program that serves crowds may be linked
// with the returning heap (kx_link_returning_heap), which hands free pages
// back by itself within a second; these calls then give them back at once.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include <asio/any_io_executor.hpp>

namespace platform {

// Hands memory that the heap holds free back to the system, so that a burst
// of clients leaves no lasting footprint. Costs a walk of the heap: call it
// after bursts, not per request. The free top of another thread's heap arena
// is not reached: see release_thread_free_memory.
void release_free_memory();

// Hands back the free top of the calling thread's own heap arena, which a
// heap that keeps memory for reuse holds even through release_free_memory
// (glibc gives each thread an arena of its own, and only a free on that arena
// trims its top). For a burst's end, on each thread that served it, before
// release_free_memory.
void release_thread_free_memory();

// Lets the heap keep what it frees for the next requests, instead of handing
// it back to the system as soon as it is free and faulting it in again on the
// next request; release_free_memory still gives it all back. For a server
// process, once at its start.
void keep_free_memory_for_reuse();

// Makes the heap hand every large block (128 KiB and more) back to the system
// as soon as it is freed, instead of keeping it for reuse: for a server whose
// large buffers come in bursts. Process-wide; call once at start.
void return_large_blocks_at_once();

// After a crowd, for a server whose connections are served on `threads`
// (each an executor driven by one thread): once `delay` has passed, each of
// them hands back its own heap's free top (release_thread_free_memory), then
// the heap its free pages (release_free_memory), and `done` runs, on the
// thread that finished last. Returns at once.
void give_back_free_memory(std::vector<asio::any_io_executor> threads, std::chrono::milliseconds delay,
                           std::function<void()> done);

}  // namespace platform
