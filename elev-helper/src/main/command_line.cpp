#include "elev-helper/helper_main.h"

namespace elev {

std::string quote_command_line_argument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    out += c;
    backslashes = 0;
  }
  out.append(backslashes * 2, '\\');  // before the closing quote
  out += '"';
  return out;
}

std::string service_command_line(std::string_view program, const std::optional<std::string>& launch_argument) {
  std::string line = quote_command_line_argument(program);
  if (launch_argument) {
    line += ' ';
    line += quote_command_line_argument(*launch_argument);
  }
  return line;
}

}  // namespace elev
