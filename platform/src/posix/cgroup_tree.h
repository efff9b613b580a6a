// A job's control group together with the groups its processes made inside
// it, handled through descriptors of their folders. Every call here is
// async-signal-safe (system calls and stack buffers only), since the job's
// keeper, forked from a process with threads, uses them too.
#pragma once

#include <sys/types.h>

namespace platform::posix {

// Milliseconds of the monotonic clock.
long long monotonic_ms();

using GroupPidVisitor = void (*)(pid_t pid, void* context);

// Calls `visit` for every process the group at `dir_fd` lists and those its
// nested groups list. A process that has ended is not listed; one whose main
// thread ended while others run still is. false when a listing could not be
// read.
bool for_each_group_process(int dir_fd, GroupPidVisitor visit, void* context);

// Whether the group and its nested groups hold no process any more, read
// from its cgroup.events ("populated 0"); false also when it cannot be read.
bool group_empty(int events_fd);

// Ends every process of the group and of its nested groups: cgroup.kill,
// then, for what is still listed (a process whose main thread has ended is
// not ended by cgroup.kill), SIGKILL through a descriptor of that process.
// Waits for cgroup.events to report the group empty, at most until
// `deadline_ms` of the monotonic clock. true once it is empty.
bool end_group(int dir_fd, long long deadline_ms);

// Removes the nested groups (deepest first) and then the group at `path`;
// they must hold no process. true when the group is gone.
bool remove_group(int dir_fd, const char* path);

}  // namespace platform::posix
