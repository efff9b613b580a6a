#include <algorithm>

#include "actions/winget.h"
#include "common/text.h"
#include "platform/env.h"

namespace actions {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAppInstallerPrefix = "Microsoft.DesktopAppInstaller_";
constexpr std::string_view kDependencyPrefixes[] = {"Microsoft.VCLibs.140.00.UWPDesktop_", "Microsoft.UI.Xaml.2.8_"};
constexpr std::string_view kX64FrameworkSuffix = "_x64__8wekyb3d8bbwe";

// File names come as bytes (POSIX) or UTF-16 (Win32); one overload is used
// per target. nullopt when the name is not valid Unicode, unless lossy.
[[maybe_unused]] std::optional<std::string> utf8_of(const std::string& native, bool lossy) {
  if (common::is_valid_utf8(native)) return native;
  return lossy ? std::optional<std::string>(common::utf8_lossy(native)) : std::nullopt;
}

[[maybe_unused]] std::optional<std::string> utf8_of(const std::wstring& native, bool lossy) {
  std::u16string units(native.begin(), native.end());
  for (std::size_t i = 0; i < units.size() && !lossy; ++i) {
    char16_t c = units[i];
    bool high = c >= 0xD800 && c <= 0xDBFF;
    bool low = c >= 0xDC00 && c <= 0xDFFF;
    if (high && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      ++i;
    } else if (high || low) {
      return std::nullopt;
    }
  }
  return common::utf16_to_utf8(units);
}

std::string path_text(const fs::path& p) { return *utf8_of(p.native(), true); }

fs::path path_from_utf8(std::string_view s) { return fs::path(std::u8string(s.begin(), s.end())); }

// An existing file, not a folder. When the entry cannot be followed (a
// Windows app execution alias cannot be opened as a file), the entry itself
// counts.
bool is_existing_file(const fs::path& p) {
  std::error_code ec;
  fs::file_status st = fs::status(p, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) st = fs::symlink_status(p, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

struct NamedEntry {
  std::string name;
  fs::path path;
};

// The entries of `dir` whose names are valid Unicode; nullopt when the
// folder cannot be listed.
std::optional<std::vector<NamedEntry>> list_entries(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::vector<NamedEntry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (auto name = utf8_of(it->path().filename().native(), false)) entries.push_back({*name, it->path()});
  }
  return entries;
}

bool by_name(const NamedEntry& a, const NamedEntry& b) { return a.name < b.name; }

bool is_x64_dependency(std::string_view name) {
  bool prefix = std::any_of(std::begin(kDependencyPrefixes), std::end(kDependencyPrefixes),
                            [&](std::string_view p) { return name.starts_with(p); });
  return prefix && name.ends_with(kX64FrameworkSuffix);
}

std::optional<fs::path> usable_folder(std::string_view variable) {
  bool valid = true;
  auto value = platform::get_env(variable, &valid);
  if (!value || !valid) return std::nullopt;
  // A relative folder would be looked up in the current folder.
  fs::path p = path_from_utf8(*value);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

}  // namespace

WingetLocation locate_winget_in(const std::optional<fs::path>& local_app_data,
                                const std::optional<fs::path>& program_files) {
  WingetLocation fallback{"winget", {}};
  if (local_app_data) {
    fs::path alias = *local_app_data / "Microsoft" / "WindowsApps" / "winget.exe";
    if (is_existing_file(alias)) return WingetLocation{path_text(alias), {}};
  }
  if (!program_files) return fallback;
  fs::path apps = *program_files / "WindowsApps";
  auto entries = list_entries(apps);
  if (!entries) return fallback;

  std::vector<NamedEntry> packages;
  for (const NamedEntry& e : *entries) {
    if (e.name.starts_with(kAppInstallerPrefix) && is_existing_file(e.path / "winget.exe")) packages.push_back(e);
  }
  if (packages.empty()) return fallback;
  // Ordinal byte order: a version 1.9 sorts after 1.10, as the folder names do.
  const NamedEntry& chosen = *std::max_element(packages.begin(), packages.end(), by_name);

  WingetLocation found{path_text(chosen.path / "winget.exe"), {path_text(chosen.path)}};
  std::vector<NamedEntry> deps;
  for (const NamedEntry& e : list_entries(apps).value_or(std::vector<NamedEntry>{})) {
    if (is_x64_dependency(e.name)) deps.push_back(e);
  }
  std::sort(deps.begin(), deps.end(), by_name);
  for (auto it = deps.rbegin(); it != deps.rend(); ++it) found.extra_path_dirs.push_back(path_text(it->path));
  return found;
}

WingetLocation locate_winget() {
  return locate_winget_in(usable_folder("LOCALAPPDATA"), usable_folder("ProgramFiles"));
}

}  // namespace actions
