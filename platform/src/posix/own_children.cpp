#include "posix/own_children.h"

#include <sys/wait.h>
#include <unistd.h>

#include <unordered_map>
#include <vector>

#include "posix/proc_stat.h"

namespace platform::posix {
namespace {

// The table and its locks are never destroyed: a detached thread that reaps
// a child (a launched broker, msiexec) may still claim or release it while
// the process exits and runs the destructors of statics.
std::mutex& claims_mutex() {
  static auto* m = new std::mutex;
  return *m;
}

std::unordered_map<pid_t, int>& claims() {
  static auto* c = new std::unordered_map<pid_t, int>;
  return *c;
}

}  // namespace

std::shared_mutex& child_table_lock() {
  static auto* m = new std::shared_mutex;
  return *m;
}

void claim_child(pid_t pid) {
  if (pid <= 0) return;
  std::lock_guard lock(claims_mutex());
  ++claims()[pid];
}

void release_child(pid_t pid) {
  if (pid <= 0) return;
  std::lock_guard lock(claims_mutex());
  auto it = claims().find(pid);
  if (it != claims().end() && --it->second <= 0) claims().erase(it);
}

void reap_unclaimed_children() {
  // No fork is between its fork() and its claim while this is held.
  std::unique_lock table(child_table_lock());
  const pid_t self = ::getpid();
  // The orphans this process adopted cost what they are; the walk of every
  // process on the machine is for a system that keeps no lists of children.
  // (Children its own threads start are collected by whoever started them.)
  std::vector<pid_t> children;
  auto add = [](pid_t pid, void* context) { static_cast<std::vector<pid_t>*>(context)->push_back(pid); };
  if (!for_each_adopted_child(add, &children)) {
    for_each_proc_stat([&](const ProcStat& st) {
      if (st.ppid == self && !st.alive()) children.push_back(st.pid);
    });
  }
  std::lock_guard lock(claims_mutex());
  // A child that still runs is left as it is; an id that is no longer our
  // child's is refused (ECHILD).
  for (pid_t pid : children) {
    if (claims().count(pid) == 0) (void)::waitpid(pid, nullptr, WNOHANG);
  }
}

}  // namespace platform::posix
