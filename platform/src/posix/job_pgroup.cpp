#include "posix/job_pgroup.h"

#include <unistd.h>

#include <algorithm>
#include <unordered_set>

#include "posix/proc_stat.h"

namespace platform::posix {
namespace {

void queue_child(pid_t pid, void* context) { static_cast<std::vector<pid_t>*>(context)->push_back(pid); }

bool group_passed_on(pid_t pgid, int leader_fd) {
  if (leader_fd < 0 || !process_ended(leader_fd)) return false;
  Fd holder(open_process_fd(pgid));
  return holder.get() >= 0 && !process_ended(holder.get());
}

}  // namespace

std::vector<PgroupMember> pgroup_members(pid_t pgid, int leader_fd, const std::vector<pid_t>& started) {
  std::vector<PgroupMember> members;
  if (pgid <= 0 || group_passed_on(pgid, leader_fd)) return members;
  std::vector<pid_t> queue = started;
  if (!for_each_adopted_child(queue_child, &queue)) {
    // A system that keeps no lists of children: every process is looked at.
    for_each_proc_stat([&](const ProcStat& st) {
      if (st.pgrp == pgid) queue.push_back(st.pid);
    });
  }
  std::unordered_set<pid_t> seen;
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const pid_t pid = queue[i];
    if (!seen.insert(pid).second) continue;
    Fd process(open_process_fd(pid));
    if (process.get() < 0) continue;
    auto st = read_proc_stat(pid);
    // What was read is the described process's only while it has not ended.
    if (!st || st->pgrp != pgid || process_ended(process.get())) continue;
    members.push_back({pid, std::move(process)});
    // A process that left the group took its later children with it: only
    // members' children are looked at.
    (void)for_each_child(pid, queue_child, &queue);
  }
  return members;
}

}  // namespace platform::posix
