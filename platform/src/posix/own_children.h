// Children this process collects by pid itself, so that the collection of
// ended orphans never takes an exit status someone is waiting for.
//
// A job's creator is a child subreaper: processes of the job whose parent
// ends become its children, and nobody waits for them. They are collected by
// reap_unclaimed_children. Every child this process starts and waits for by
// pid is claimed from the moment it exists (ForkGuard held across the fork
// and the claim) until it is collected, so the sweep leaves it alone.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <shared_mutex>

namespace platform::posix {

std::shared_mutex& child_table_lock();

// Held across a fork and the claim of its child: the sweep cannot run
// between the two.
class ForkGuard {
 public:
  ForkGuard() : lock_(child_table_lock()) {}

 private:
  std::shared_lock<std::shared_mutex> lock_;
};

// Counted, so a pid reused after one owner collected it stays claimed by the
// next until both have let go.
void claim_child(pid_t pid);
void release_child(pid_t pid);

// Collects every ended child of this process that nobody has claimed.
void reap_unclaimed_children();

}  // namespace platform::posix
