// Running the verified installer inside a job that ends with the broker, and
// telling the rest of the broker which processes are the installer's.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/result.h"
#include "platform/job.h"
#include "platform/protected_dir.h"

namespace broker_host {

struct ScopedInstaller {
  platform::Job job;
  std::uint32_t pid = 0;
};

// The broker's allow-listed variables, sorted and encoded as the installer's
// environment block.
std::u16string build_installer_environment();

// Creates the kill-on-close job, starts the staged file suspended, puts it
// into the job and resumes it. `held` is the staged file as verified, open
// until this returns: what runs is what was read through it.
common::Result<ScopedInstaller> launch_scoped_installer(const std::filesystem::path& staged,
                                                        const platform::HeldFile& held);

// Stores the job in the installer slot and the root's id and creation time in
// this process's environment. On failure the job's processes are ended (see
// end_job_processes) and the job is closed.
common::Status publish_installer_scope(ScopedInstaller installer);

// How long the broker waits for ended processes to be gone: ending a job's
// processes only starts their end on Windows, and one caught in a system call
// may take a moment. Past it the broker goes on; its exit closes the job.
inline constexpr std::chrono::seconds kJobEndWait{10};

// Ends every process of `job`, as closing its last handle would, and waits
// until none is left (at most kJobEndWait), so the installer's file is no
// longer in use. False when some are still there.
bool end_job_processes(platform::JobHandle job);

// end_job_processes for the installer slot's job, which stays in the slot.
bool end_installer_processes();

}  // namespace broker_host
