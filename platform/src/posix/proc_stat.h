// What /proc/<pid>/stat tells about a process, shared by the POSIX job and
// process-identity code.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/job.h"

namespace platform::posix {

struct ProcStat {
  pid_t pid = 0;
  char state = '?';
  pid_t ppid = 0;
  pid_t pgrp = 0;
  std::uint64_t start_ticks = 0;  // clock ticks after boot
  // An exited process not yet reaped (or being torn down) is no longer alive.
  bool alive() const { return state != 'Z' && state != 'X' && state != 'x'; }
};

// nullopt when the process does not exist (or its line does not read).
std::optional<ProcStat> read_proc_stat(pid_t pid);

// Every process listed under /proc, in no particular order.
template <typename F>
void for_each_proc_stat(F&& visit);

// Calls `visit` with the id of every child of the process `pid` (of each of
// its threads, as /proc/<pid>/task/*/children lists them: ended ones not yet
// collected among them). false when the system keeps no such lists.
bool for_each_child(pid_t pid, void (*visit)(pid_t child, void* context), void* context);

// The same for this process, at the cost of its children rather than of its
// threads: those of its main thread, which is where the system hands the
// orphans it adopts (the first thread of a child subreaper that still runs),
// or of every thread when the main one has ended. Children another thread
// started are not all among them.
bool for_each_adopted_child(void (*visit)(pid_t child, void* context), void* context);

// The start time as a FILETIME value: boot time (read once per process, so
// two readings of one process always agree) plus the start ticks.
FileTimeValue start_ticks_to_filetime(std::uint64_t ticks);

// A descriptor of the process `pid` is now (pidfd: it names that process and
// no later one with its id), close-on-exec; -1 when there is none.
int open_process_fd(pid_t pid);
// Whether the process a descriptor names has ended: every thread of it (a
// process whose main thread has ended while others run has not).
bool process_ended(int pidfd);
// Waits at most until `until` for it to end.
bool wait_process_end(int pidfd, std::chrono::steady_clock::time_point until);
// What tells the process apart from every other of this boot, where the
// system numbers them (the inode of its descriptor on the process file
// system, Linux 6.9); nullopt elsewhere.
std::optional<std::uint64_t> process_serial(int pidfd);
// The process's creation time as a FILETIME value. The start ticks step by
// 10 ms, within which a reused id could start again: the serial, where there
// is one, fills in the steps below the tick, so two processes never share a
// creation time and one always reads the same.
FileTimeValue creation_filetime(std::uint64_t start_ticks, std::optional<std::uint64_t> serial);

}  // namespace platform::posix

#include <dirent.h>

#include <cstdlib>

namespace platform::posix {

template <typename F>
void for_each_proc_stat(F&& visit) {
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || pid <= 0) continue;
    if (auto st = read_proc_stat(static_cast<pid_t>(pid))) visit(*st);
  }
  ::closedir(dir);
}

}  // namespace platform::posix
