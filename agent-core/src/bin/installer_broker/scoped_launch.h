// Running the verified installer inside a job that ends with the broker, and
// telling the rest of the broker which processes are the installer's.
#pragma once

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
// this process's environment. On failure the job is closed, which ends the
// installer.
common::Status publish_installer_scope(ScopedInstaller installer);

}  // namespace broker_host
