#include "actions/winget.h"
#include "common/text.h"

namespace actions {
namespace {

CommandOutcome refuse(std::string text) { return CommandOutcome{"", std::move(text), false}; }

bool looks_like_option(std::string_view text) { return common::trim(text).starts_with('-'); }

}  // namespace

CommandOutcome winget_package_command(std::string_view operation, const PackageRequest& request) {
  if (request.provider != "winget") return refuse("unsupported package provider '" + request.provider + "'");
  if (common::trim(request.package_id).empty() || request.package_id.size() > kMaxPackageIdBytes) {
    return refuse("package_id is empty or too long");
  }
  if (looks_like_option(request.package_id)) return refuse("package_id must not begin with '-'");
  if (request.source != "winget") return refuse("untrusted winget source '" + request.source + "'");

  std::vector<std::string> args{std::string(operation), "--id", request.package_id, "--exact", "--source",
                                request.source, "--silent"};
  if (operation == "install") args.push_back("--accept-package-agreements");
  args.push_back("--accept-source-agreements");
  args.push_back("--disable-interactivity");
  if (operation == "install" && request.version) {
    const std::string& version = *request.version;
    if (version.empty() || version.size() > kMaxPackageVersionBytes) return refuse("version is empty or too long");
    if (looks_like_option(version)) return refuse("version must not begin with '-'");
    args.push_back("--version");
    args.push_back(version);
  }

  WingetLocation winget = locate_winget();
  return run_command(winget.program, args, kWingetTimeoutSecs, {0}, winget.extra_path_dirs);
}

}  // namespace actions
