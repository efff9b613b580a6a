#include "platform/memory.h"

#include <malloc.h>

namespace platform {

void return_large_blocks_at_once() {
#ifdef __GLIBC__
  // A fixed threshold also stops the heap from raising it (and the trim
  // threshold with it) after each large block freed.
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
#endif
}

void release_free_memory() {
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

// glibc trims the top of a heap whenever more than 128 KiB of it is free, and
// a 64 KiB request's buffers free more than that on every request. Setting the
// thresholds also stops glibc from moving them as blocks come and go.
void keep_free_memory_for_reuse() {
#ifdef __GLIBC__
  ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

}  // namespace platform
