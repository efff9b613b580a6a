// What a process query handle holds on the stand-in, for the job calls that
// ask about the process it names.
#pragma once

#include "platform/job.h"
#include "posix/fd.h"

namespace platform::posix {

// A descriptor of the process, so a later process with its id is never taken
// for it, and its creation time, read while it lived.
struct OpenedProcess {
  Fd process;
  FileTimeValue created = 0;
};

inline const OpenedProcess* opened(const ProcessQueryHandle& handle) {
  return reinterpret_cast<const OpenedProcess*>(handle.native());
}

}  // namespace platform::posix
