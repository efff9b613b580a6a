// The job's keeper: a small process, forked when the job is created, that
// holds one end of a socket pair whose other end is the job handle, and ends
// the job when that handle is gone, including when its creator dies (even by
// SIGKILL: the system closes the socket then). It shares the lock on the
// job's control group (posix/job_cgroup.h), so the group counts as owned
// while either of them lives.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace platform::posix {

// What the keeper is told, one 32-bit value at a time:
//   > 0  the job's process group, with a descriptor of its first process
//        when the group is new;
//   0    the job has no process group (forget the one told);
//   -1   the job holds its processes in no control group any more.
constexpr std::int32_t kKeeperForgetGroup = 0;
constexpr std::int32_t kKeeperDropCgroup = -1;

// The keeper's life, in the forked child: only async-signal-safe calls. With
// a control group (`group_fd` its folder, `group_path` its path) it ends and
// removes that; else it ends the process group, unless the group's id has
// visibly passed to another process.
[[noreturn]] void keeper_main(int channel, int group_fd, const char* group_path);

// Tells the keeper `value`, handing it `process_fd` too when that is not -1.
// false (errno set) when the keeper is gone; never raises SIGPIPE.
bool tell_keeper(int channel, std::int32_t value, int process_fd);

}  // namespace platform::posix
