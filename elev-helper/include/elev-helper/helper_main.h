// The program entry of kx-elev-helper and its command line.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace elev {

// `args`: the arguments after the program path. "install [KEY]", "uninstall",
// "console [KEY]"; anything else, or nothing, runs the service dispatcher.
// The process's exit status once the command ran (1 for a service whose stop
// reported a failure, which it printed itself), or the failure to print.
common::Result<int> helper_main(const std::vector<std::string>& args);

// The shortest KEY argument that counts: a key is 64 hexadecimal characters,
// and a shorter word in its place is taken for no key at all, without a word,
// at install as at a start.
inline constexpr std::size_t kMinKeyArgumentBytes = 32;

// The verification key text: the argument when of kMinKeyArgumentBytes or
// more, else KX_CLOUD_PUBLIC_HEX when set, valid Unicode and not empty, else "".
std::string resolve_cloud_public_key(std::optional<std::string_view> arg);

// The program path and the launch argument, if any, each quoted only where
// the Windows command-line rules need it.
std::string service_command_line(std::string_view program, const std::optional<std::string>& launch_argument);

}  // namespace elev
