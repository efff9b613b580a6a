// The machine's fixed install folders, named by their literal Windows paths
// rather than by the variables that may point elsewhere: what a product
// installs under "C:\Program Files" or keeps under "C:\ProgramData" is found
// there whatever the caller's environment says.
//
// POSIX stand-in: <machine>/ProgramFiles and <machine>/ProgramData (created
// on first use), where <machine> is machine_dir() of paths.h unless a test
// has pointed this process elsewhere.
#pragma once

#include <filesystem>

namespace platform {

// Win32: "C:\Program Files". POSIX: <machine>/ProgramFiles.
std::filesystem::path fixed_program_files_dir();
// Win32: "C:\ProgramData". POSIX: <machine>/ProgramData.
std::filesystem::path fixed_program_data_dir();

// The folder of the running program's executable, where it keeps the files
// it leaves for other programs beside itself; empty when the system cannot
// name it. Win32: executable_dir(). POSIX: the same unless a test has
// pointed this process elsewhere.
std::filesystem::path own_install_dir();

// Test-only controls (an empty path restores the default): the machine's
// folders become <dir>/ProgramFiles and <dir>/ProgramData, on Windows too.
// Several test processes run from one build folder at once, so each test
// gives itself a machine of its own.
namespace known_paths_testing {
void set_machine_root(const std::filesystem::path& dir);
void set_own_install_dir(const std::filesystem::path& dir);
}  // namespace known_paths_testing

}  // namespace platform
