// Test-only: the processors this process may run on, and a thread bound to
// one of them, for what the system decides by the processor a thread runs
// on (such as which listener of a group takes a connection).
#pragma once

#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "test_platform.h"

#ifndef _WIN32
#include <pthread.h>
#include <sched.h>
#endif

namespace kx_test {

inline std::vector<int> allowed_processors() {
  std::vector<int> cpus;
#ifdef _WIN32
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    for (int cpu = 0; cpu < static_cast<int>(8 * sizeof process); ++cpu) {
      if (process & (DWORD_PTR{1} << cpu)) cpus.push_back(cpu);
    }
  }
#else
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    }
  }
#endif
  if (cpus.empty()) cpus.push_back(0);
  return cpus;
}

// Whether the calling thread now runs on `cpu` alone.
inline bool run_on_processor(int cpu) {
#ifdef _WIN32
  return SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR{1} << cpu) != 0;
#else
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
#endif
}

// Runs `f` on a thread of its own bound to `cpu`, and waits for it.
template <typename F>
void on_processor(int cpu, F&& f) {
  std::thread worker([cpu, &f] {
    run_on_processor(cpu);
    std::forward<F>(f)();
  });
  worker.join();
}

}  // namespace kx_test
