#include "diagnostics.h"

#include <cstdint>
#include <span>

#include "common/shared_names.h"
#include "platform/env.h"
#include "platform/new_file.h"
#include "platform/paths.h"

namespace broker_host {

std::filesystem::path diagnostics_path() {
  if (std::optional<std::string> configured = platform::get_env(common::kInstallerBrokerDiagnosticVar)) {
    return std::filesystem::path(*configured);
  }
  return platform::temp_dir() / "tavrelon-installer-broker-last-error.log";
}

void write_diagnostics(const std::filesystem::path& path, std::string_view text) {
  (void)platform::write_report_file(
      path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace broker_host
