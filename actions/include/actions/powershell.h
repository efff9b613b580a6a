// Windows PowerShell runs and the quoting of texts placed in its scripts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "actions/command.h"

namespace actions {

// "powershell -NoProfile -NonInteractive -Command <script>", the script as one
// argument, exit code 0; under command_timeout_secs() or the given time-out.
CommandOutcome run_powershell(std::string_view script);
CommandOutcome run_powershell_timed(std::string_view script, std::uint64_t timeout_secs);

// The content of a single-quoted PowerShell string holding `text` literally.
// PowerShell ends such a string at "'" and also at the typographic single
// quotes U+2018 to U+201B, and reads any of them doubled as one literal quote,
// so each of them is doubled. Every text from outside that goes into a script
// goes through here.
std::string escape_powershell_single_quoted(std::string_view text);
// The same, wrapped in "'" quotes.
std::string powershell_single_quoted(std::string_view text);

}  // namespace actions
