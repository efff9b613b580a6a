// Where the bridge's access token comes from, and how a presented token is
// compared with it. The token file is never cached: every use reads it
// afresh, so a token file written while the bridge runs counts from the next
// request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/shared_names.h"

namespace agent_core {

using common::kDesktopAgentTokenVar;

// The token variable as this process was given it.
struct TokenVariable {
  std::optional<std::string> value;  // nothing when it is not set
  bool valid_unicode = true;         // false: `value` is the lossy form
};

// Takes the token variable out of this process's environment, keeping its
// value for token_variable(): no program the process starts from now on
// inherits it, and where a process of the same user can read another's
// environment (Windows) it is no longer there. Called once, before the
// process starts any program or thread of its own.
void withdraw_token_variable();

// The value withdraw_token_variable() kept, or while nothing was withdrawn,
// the environment's now.
TokenVariable token_variable();

// The token variable's value (kept whole, surrounding whitespace included)
// unless it is blank; then the token file's trimmed content. Nothing on any
// failure.
std::optional<std::string> load_pairing_token();

// <local application data>/The Tavrelon/desktop-agent-token; nothing when no
// profile variable names the folder.
std::optional<std::filesystem::path> token_file_path();

// Same length and same bytes, in time that depends only on the longer length.
bool constant_time_eq(std::string_view a, std::string_view b);

// Stores an offered token as the token file, which must not exist yet: a
// reader sees either no file or the whole token, and of two callers racing
// for an empty store one wins and the other fails.
common::Status store_pairing_token(std::string_view token);

}  // namespace agent_core
