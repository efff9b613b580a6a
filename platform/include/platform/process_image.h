// The executable image of a running process.
//
// Win32: OpenProcess (PROCESS_QUERY_LIMITED_INFORMATION, no inheritance),
// QueryFullProcessImageNameW (Win32 path form) into a buffer of the given
// number of UTF-16 units, CloseHandle in every case.
//
// POSIX stand-in: a process that registered itself with the desktop stand-in
// (a sim-app) answers with the image path it registered, a Windows-style path
// such as C:\Temp\Setup.exe when its scene names one; any other live process
// answers with the target of /proc/<pid>/exe. The path must fit the buffer
// with its terminating null, as on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The full image path, decoded to UTF-8 with unpaired surrogates as U+FFFD;
// nullopt when the process cannot be opened, the path cannot be read or it
// does not fit `buffer_units` units with its terminating null.
std::optional<std::string> process_image_path(std::uint32_t pid, std::size_t buffer_units);

}  // namespace platform
