// Where the programs live and where the folders of the machine are.
//
// On the POSIX stand-in every piece of simulated machine state lives under the
// folder "machine" beside the running executable, found through the
// executable's own path (not the environment, which child programs get only in
// allow-listed form), so a copy of the programs in a folder of its own has a
// machine of its own.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace platform {

// Full path of the running executable, and its folder.
std::filesystem::path executable_path();
std::filesystem::path executable_dir();

// POSIX: <executable_dir>/machine (created on first use). Win32: not used by
// production code; returns the executable's folder.
std::filesystem::path machine_dir();

// ProgramData: the ProgramData variable when set and not empty, else
// "C:\ProgramData" (Win32) or <machine>/ProgramData (POSIX).
std::filesystem::path program_data_dir();
// The local application data folder: LOCALAPPDATA when set and not empty, else
// the user's profile folder (Win32) or <machine>/LocalAppData (POSIX).
std::filesystem::path local_app_data_dir();
// The temporary folder: GetTempPath2W, else GetTempPathW (Win32); TMP or TEMP
// when set and not empty, else <machine>/Temp (POSIX).
std::filesystem::path temp_dir();

}  // namespace platform
