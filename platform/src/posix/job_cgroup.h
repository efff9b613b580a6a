// A control group (cgroup v2) of the job stand-in: what holds a job's
// processes even when one leaves the job's process group (setsid, setpgid),
// as a Windows job without breakaway holds them, and the processes of
// groups they make inside it, as a Windows job counts those of nested jobs.
//
// Used when the unified hierarchy is mounted and this process may create a
// group below its own (root, or a delegated subtree) with a cgroup.kill file
// (Linux 5.14); otherwise the job falls back to its process group alone.
//
// Whether a group's job still has an owner is told by a lock (flock) on its
// folder, taken by its creator when it makes the group and shared by the
// job's keeper: the system lets it go only once both have ended, whatever
// pid namespace either runs in. A group nobody holds is abandoned. Only its
// owner can open the folder, so only its owner can hold that lock.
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
  Fd folder;             // the folder, locked while the job has an owner
  Fd procs;              // cgroup.procs, for writing
  Fd events;             // cgroup.events: "populated 0" once it holds none
};

struct JobCgroupOutcome {
  std::optional<JobCgroup> group;
  std::string why_not;  // with no group: why none could be made
};

// A fresh group, locked by this process.
JobCgroupOutcome create_job_cgroup();

// Ends and removes the groups beside ours whose lock nobody holds: a job
// whose every handle is gone ends, as on Windows, if only at the next start.
// A group whose lock cannot be tried, or whose processes are slow to end, is
// left alone until a later start.
void remove_abandoned_job_cgroups();

// Moves `pid` into the group; 0 or the errno value.
int move_into_cgroup(const JobCgroup& group, pid_t pid);

// The processes the group and the groups inside it list: every one with a
// thread alive.
std::vector<pid_t> cgroup_members(const JobCgroup& group);

// Whether `pid` is in the group, or in a group inside it, now.
bool in_cgroup(const JobCgroup& group, pid_t pid);

}  // namespace platform::posix
