#include "posix/process_identity.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include "posix/job_error.h"
#include "posix/proc_stat.h"

namespace platform {

using posix::OpenedProcess;

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

ProcessQueryHandle::~ProcessQueryHandle() { delete reinterpret_cast<OpenedProcess*>(native_); }

common::Result<ProcessQueryHandle> open_process_query_limited(std::uint32_t pid) {
  if (pid == 0 || pid > 0x7fffffffU) return posix::job_error(EINVAL);
  posix::Fd process(posix::open_process_fd(static_cast<pid_t>(pid)));
  if (process.get() < 0) return posix::job_error(errno);
  auto st = posix::read_proc_stat(static_cast<pid_t>(pid));
  // What was read is the described process's only while it has not ended
  // (a process lives while any of its threads does, its first one or not).
  if (!st || posix::process_ended(process.get())) return posix::job_error(ESRCH);
  auto record = std::make_unique<OpenedProcess>();
  record->created = posix::creation_filetime(st->start_ticks, posix::process_serial(process.get()));
  record->process = std::move(process);
  ProcessQueryHandle h;
  h.pid_ = pid;
  h.native_ = reinterpret_cast<std::uintptr_t>(record.release());
  return h;
}

common::Result<FileTimeValue> process_creation_filetime(const ProcessQueryHandle& process) {
  if (process.native() == 0) return posix::job_error(EBADF);
  return posix::opened(process)->created;
}

}  // namespace platform
