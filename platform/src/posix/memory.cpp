#include "platform/memory.h"

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <mutex>

// The returning heap's control, present only in a program linked with it
// (platform/src/returning_heap); such a program's malloc is that heap's.
extern "C" int mallctl(const char* name, void* old_value, std::size_t* old_length, void* new_value,
                       std::size_t new_length) __attribute__((weak));

namespace platform {

namespace {

// What the returning heap calls all its arenas at once.
constexpr const char* kPurgeEveryArena = "arena.4096.purge";

// The trim threshold this process set last, put back after a thread's trim.
// glibc's own default (128 KiB) when none was set.
std::atomic<int> g_trim_threshold{128 * 1024};

void set_trim_threshold(int bytes) {
#ifdef __GLIBC__
  ::mallopt(M_TRIM_THRESHOLD, bytes);
#endif
  g_trim_threshold = bytes;
}

}  // namespace

void return_large_blocks_at_once() {
#ifdef __GLIBC__
  // A fixed threshold also stops the heap from raising it (and the trim
  // threshold with it) after each large block freed.
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
  set_trim_threshold(128 * 1024);
}

void release_free_memory() {
  if (mallctl != nullptr) {
    mallctl(kPurgeEveryArena, nullptr, nullptr, nullptr, 0);
    return;
  }
#ifdef __GLIBC__
  ::malloc_trim(0);
#endif
}

// malloc_trim hands back the free pages inside every arena but trims only the
// main arena's top; another arena's top shrinks only when a block of 64 KiB or
// more is freed on it while its top is over the trim threshold. So for a
// moment the threshold is 0, and a block of that size is taken and freed here.
void release_thread_free_memory() {
  if (mallctl != nullptr) {
    // The thread's cache of freed blocks goes back to the arenas, where the
    // purge after it reaches them.
    mallctl("thread.tcache.flush", nullptr, nullptr, nullptr, 0);
    return;
  }
#ifdef __GLIBC__
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);
  ::mallopt(M_TRIM_THRESHOLD, 0);
  void* volatile block = std::malloc(128 * 1024);  // volatile: the pair must not be optimised away
  std::free(block);
  ::mallopt(M_TRIM_THRESHOLD, g_trim_threshold.load());
#endif
}

// glibc trims the top of a heap whenever more than 128 KiB of it is free, and
// a 64 KiB request's buffers free more than that on every request. Setting the
// thresholds also stops glibc from moving them as blocks come and go.
void keep_free_memory_for_reuse() {
#ifdef __GLIBC__
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
  set_trim_threshold(64 << 20);
}

}  // namespace platform
