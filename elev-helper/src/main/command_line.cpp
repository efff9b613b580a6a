#include "common/windows_command_line.h"
#include "elev-helper/helper_main.h"

namespace elev {

std::string service_command_line(std::string_view program, const std::optional<std::string>& launch_argument) {
  std::string line;
  common::windows_text::append_quoted_argument(line, program);
  if (launch_argument) {
    line += ' ';
    common::windows_text::append_quoted_argument(line, *launch_argument);
  }
  return line;
}

}  // namespace elev
