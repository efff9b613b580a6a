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

}  // namespace platform
