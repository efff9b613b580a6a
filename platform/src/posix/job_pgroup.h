// The members of a job that has no control group: the processes of the
// process group the job made. Found from this process's own children down
// (orphans of the job become its children: it is a child subreaper), so
// that a count costs what the job's processes and this process's children
// are, and a process elsewhere that later takes the group's id is no
// member.
#pragma once

#include <sys/types.h>

#include <vector>

#include "posix/fd.h"

namespace platform::posix {

struct PgroupMember {
  pid_t pid = 0;
  Fd process;  // names this process and no later one with its id
};

// The live processes of the group `pgid` among this process's descendants,
// walked from the orphans it adopted and from `started` (the processes it
// started in the group). `leader_fd` names the group's first process: once
// that has ended, a live process holding the id `pgid` shows that the id, and
// the group under it, has passed to another, and then the job has no member.
std::vector<PgroupMember> pgroup_members(pid_t pgid, int leader_fd, const std::vector<pid_t>& started);

}  // namespace platform::posix
