// A control group (cgroup v2) of the job stand-in: what holds a job's
// processes even when one leaves the job's process group (setsid, setpgid),
// as a Windows job without breakaway holds them.
//
// Used when the unified hierarchy is mounted and this process may create a
// group below its own (root, or a delegated subtree) with a cgroup.kill file
// (Linux 5.14); otherwise the job falls back to its process group alone.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "posix/fd.h"

namespace platform::posix {

struct JobCgroup {
  std::string dir;       // the group's folder under the cgroup2 mount
  std::string relative;  // its path as /proc/<pid>/cgroup names it
  Fd procs;              // cgroup.procs, for writing
  Fd kill;               // cgroup.kill: "1" ends every process in the group
};

// A fresh group, or nullopt when none can be made here. Its name carries its
// creator's id and what tells that process apart from a later one with the
// same id.
std::optional<JobCgroup> create_job_cgroup();

// Ends and removes the groups beside ours whose creator has gone (their
// keeper too, or it would have removed them): a job whose every handle is
// gone ends, as on Windows, if only at the next start. A group whose
// processes are slow to end is left for the start after.
void remove_abandoned_job_cgroups();

// Moves `pid` into the group; 0 or the errno value.
int move_into_cgroup(const JobCgroup& group, pid_t pid);

// The ids the group lists (ended processes not yet collected among them).
std::vector<pid_t> cgroup_members(const JobCgroup& group);

// Whether `pid` is in the group now.
bool in_cgroup(const JobCgroup& group, pid_t pid);

}  // namespace platform::posix
