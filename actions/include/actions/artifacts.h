// Checks that tie staged installers to the identity a signed request names.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace platform {
class HeldFile;
}  // namespace platform

namespace actions {

// Exactly `length` bytes, each 0-9, a-f or A-F.
bool is_hex_of_length(std::string_view text, std::size_t length);

// The lowercase hexadecimal SHA-256 of the file, read in 64 KiB blocks, or
// "open staged MSI failed: {}" / "read staged MSI failed: {}". The file is
// opened so that nobody can change or delete it while it is hashed.
common::Result<std::string> file_sha256(const std::filesystem::path& path);

// The same of a held file, read from its start; a failure is "read staged
// file failed" caused by the system's error.
common::Result<std::string> held_file_sha256(const platform::HeldFile& file);

// The artifact store's host (a build setting), and the one URL an artifact
// with this digest may come from: "https://" + host + "/dist/installers/" +
// the digest in ASCII lower case + extension (".msi" or ".exe").
std::string_view artifact_store_host();
std::string artifact_url_for(std::string_view sha256, std::string_view extension);

// The first failing check, in this order: "invalid MSI ProductCode",
// "invalid MSI artifact SHA-256", "invalid Authenticode signer thumbprint",
// "MSI URL does not match its immutable artifact digest".
common::Status validate_signed_msi(std::string_view product_code, std::string_view artifact_url,
                                   std::string_view artifact_sha256, std::string_view signer_thumbprint);

// The first failing check of an interactive installer's identity, in this
// order: "invalid interactive-installer artifact SHA-256", "invalid
// interactive-installer Authenticode signer thumbprint", "interactive-installer
// URL does not match its immutable artifact digest"; nothing when it passes.
// The URL must be the digest's own address in the artifact store, so the
// broker can never be pointed at other content than the signed digest names.
// The helper refuses such a launch and the broker refuses such arguments
// alike, so neither starts what the other would turn down.
std::optional<std::string_view> interactive_installer_identity_fault(std::string_view artifact_url,
                                                                     std::string_view artifact_sha256,
                                                                     std::string_view signer_thumbprint);

// An operation id the helper may pass to the broker and the broker may name
// its staged installer after: 1 to 64 of A-Z, a-z, 0-9 and '-', nothing that
// a command line or a file name would read otherwise.
bool is_valid_installer_op_id(std::string_view op_id);

}  // namespace actions
