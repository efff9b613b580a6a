// Starting the interactive installer broker in the console session, and the
// pieces of its command line and environment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/env_block.h"
#include "common/result.h"

namespace elev {

// Where the started broker will listen ("127.0.0.1:<port>") and the token
// its callers must present (64 lowercase hexadecimal characters).
struct BrokerEndpoint {
  std::string bind;
  std::string token;
};

inline constexpr std::string_view kBrokerProgramStem = "tavrelon-installer-broker";
inline constexpr std::string_view kDiagnosticsFileName = "installer-broker-last-error.log";

// Starts the broker for one installer. Returns where it listens once it has
// survived its first two seconds; it is then on its own.
common::Result<BrokerEndpoint> launch_interactive_broker(std::string_view op_id, std::string_view artifact_url,
                                                         std::string_view artifact_sha256,
                                                         std::string_view signer_thumbprint,
                                                         std::int64_t expires_unix);

// The folder "The Tavrelon" of the program-data folder, made a protected
// folder (platform/protected_dir.h) for the broker's diagnostics file. An
// entry of that name that is not one (another account's folder or file, a
// link) is moved aside under a fresh name and a protected folder made in its
// place, with one line on standard error naming both; a program-data folder
// that fails the checks still refuses. Answers the folder.
common::Result<std::filesystem::path> prepare_diagnostics_folder();

// The text between double quotes, with its own double quotes removed.
// Backslashes stay: the texts quoted here never end in one.
std::string quote_argument(std::string_view text);

// The broker's command line: its path and the four identity texts quoted,
// then the expiry in decimal.
std::string broker_command_line(std::string_view broker_path, std::string_view op_id, std::string_view artifact_url,
                                std::string_view artifact_sha256, std::string_view signer_thumbprint,
                                std::int64_t expires_unix);

// The UTF-16 environment block of the broker from its entries, in order.
std::u16string build_broker_environment(const std::vector<common::EnvEntry>& entries);

// Test-only: the folder in which the broker is looked for, instead of the
// helper's own (an empty path: back to the helper's own).
namespace broker_launch_testing {
void set_helper_dir(const std::filesystem::path& dir);
}  // namespace broker_launch_testing

}  // namespace elev
