// winget: finding the executable as LocalSystem, and the fixed, non-interactive
// install and uninstall command lines for packages of the "winget" source.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/command.h"

namespace actions {

struct PackageRequest {
  std::string provider;  // must be "winget"
  std::string package_id;
  std::optional<std::string> version;  // installs only
  std::string source;  // must be "winget"
};

struct WingetLocation {
  std::string program;                       // full path, or the bare name "winget"
  std::vector<std::string> extra_path_dirs;  // set only for the App Installer package
};

inline constexpr std::uint64_t kWingetTimeoutSecs = 900;
inline constexpr std::size_t kMaxPackageIdBytes = 256;
inline constexpr std::size_t kMaxPackageVersionBytes = 128;

// Checks the request, then runs "winget install|uninstall --id <id> --exact
// --source <source> --silent [--accept-package-agreements]
// --accept-source-agreements --disable-interactivity [--version <v>]" under
// 900 s, accepting exit code 0. A refused request starts nothing: stdout
// empty, the refusal in stderr, ok false. An id or version beginning with
// "-" is refused, since winget would read it as an option.
CommandOutcome winget_package_command(std::string_view operation, const PackageRequest& request);

// LOCALAPPDATA\Microsoft\WindowsApps\winget.exe when it exists; else the
// winget.exe of the greatest App Installer package folder under
// ProgramFiles\WindowsApps, with that folder and the x64 VCLibs and UI.Xaml
// framework folders (greatest first) as extra PATH folders; else "winget".
WingetLocation locate_winget();
// The same search with the two folders given (nullopt: variable unusable).
WingetLocation locate_winget_in(const std::optional<std::filesystem::path>& local_app_data,
                                const std::optional<std::filesystem::path>& program_files);

}  // namespace actions
