#include "actions/powershell.h"

namespace actions {
namespace {

std::vector<std::string> powershell_args(std::string_view script) {
  return {"-NoProfile", "-NonInteractive", "-Command", std::string(script)};
}

// U+2018 to U+201B are E2 80 98 to E2 80 9B in UTF-8.
bool is_typographic_single_quote(std::string_view text, std::size_t i) {
  return i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
         static_cast<unsigned char>(text[i + 1]) == 0x80 && static_cast<unsigned char>(text[i + 2]) >= 0x98 &&
         static_cast<unsigned char>(text[i + 2]) <= 0x9B;
}

}  // namespace

CommandOutcome run_powershell(std::string_view script) {
  return run_command_default_timeout("powershell", powershell_args(script));
}

CommandOutcome run_powershell_timed(std::string_view script, std::uint64_t timeout_secs) {
  return run_command_timed("powershell", powershell_args(script), timeout_secs);
}

std::string escape_powershell_single_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') {
      out += "''";
    } else if (is_typographic_single_quote(text, i)) {
      std::string_view quote = text.substr(i, 3);
      out += quote;
      out += quote;
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string powershell_single_quoted(std::string_view text) {
  std::string out = "'";
  out += escape_powershell_single_quoted(text);
  out += '\'';
  return out;
}

}  // namespace actions
