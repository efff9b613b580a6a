// Proving that the file the broker is about to run is the installer its
// arguments name: a protected staging folder, the download, its size and
// digest, a second digest reading, and the signer of its signature.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "broker_args.h"
#include "common/result.h"
#include "platform/protected_dir.h"

namespace broker_host {

inline constexpr std::uint64_t kIcaclsTimeoutSecs = 30;
inline constexpr std::uint64_t kCurlTimeoutSecs = 660;
inline constexpr std::uint64_t kMaxInstallerBytes = 2147483648ULL;

// "interactive-staging" beside the broker's executable.
std::filesystem::path staging_dir();

// The downloaded installer, held open from its size test on: the size, both
// digests and the start all go through `file`, so what runs is what was
// verified.
struct StagedInstaller {
  std::filesystem::path path;
  platform::HeldFile file;
};

// Identity checks, the protected folder, the download and the size and digest
// tests. A failure's text is the bare reason; the caller prefixes it.
common::Result<StagedInstaller> stage_installer(const BrokerArgs& args);

// Removes the staged installer once the broker will not run it (any more):
// after a failed check, or once its job is empty. Never through a link, and
// never another account's entry. A removal that fails, or that the system
// declines (a file still in use), is logged as a warning: the broker's outcome
// stays what it was.
void remove_staged_installer(const std::filesystem::path& staged);

// Reads the staged file once more and compares its digest, ignoring case.
common::Status recheck_installer_digest(const platform::HeldFile& staged, std::string_view artifact_sha256);

// The PowerShell script that exits 42 unless the file's signature is valid and
// made by the certificate with this thumbprint.
std::string signer_check_script(const std::filesystem::path& staged, std::string_view signer_thumbprint);

// Runs the signer check, waiting no later than `expires_unix`.
common::Status verify_installer_signer(const std::filesystem::path& staged, std::string_view signer_thumbprint,
                                       std::int64_t expires_unix);

}  // namespace broker_host
