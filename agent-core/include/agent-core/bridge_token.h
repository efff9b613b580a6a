// Where the bridge's access token comes from, and how a presented token is
// compared with it. Nothing is cached: every use reads the token afresh, so a
// token file written while the bridge runs counts from the next request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace agent_core {

inline constexpr std::string_view kDesktopAgentTokenVar = "KX_DESKTOP_AGENT_TOKEN";

// The token variable's value (kept whole, surrounding whitespace included)
// unless it is blank; then the token file's trimmed content. Nothing on any
// failure.
std::optional<std::string> load_pairing_token();

// <local application data>/The Tavrelon/desktop-agent-token; nothing when no
// profile variable names the folder.
std::optional<std::filesystem::path> token_file_path();

// Same length and same bytes, in time that depends only on the longer length.
bool constant_time_eq(std::string_view a, std::string_view b);

// Appends the byte as two lowercase hexadecimal digits.
void to_lower_hex(std::uint8_t byte, std::string& out);

// Stores an offered token as the token file, which must not exist yet: a
// reader sees either no file or the whole token, and of two callers racing
// for an empty store one wins and the other fails.
common::Status store_pairing_token(std::string_view token);

}  // namespace agent_core
