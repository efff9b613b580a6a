// The diagnostics file: the error chain of a failed run, for an administrator
// to read after the broker has gone (its standard error usually reaches no one).
#pragma once

#include <filesystem>
#include <string_view>

namespace broker_host {

// KX_INSTALLER_BROKER_DIAGNOSTIC whenever it is present, an empty value
// included; else "tavrelon-installer-broker-last-error.log" in the
// temporary folder.
std::filesystem::path diagnostics_path();

// Creates or truncates the file and writes `text` with nothing after it.
// Every failure is ignored: the text still reaches standard error.
void write_diagnostics(const std::filesystem::path& path, std::string_view text);

}  // namespace broker_host
