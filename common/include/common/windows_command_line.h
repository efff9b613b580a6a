// The Windows command-line and search-path texts: pure text, so that every
// target builds and tests them, and both the OS layer and the programs that
// write a service's command line share one quoting rule.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace common::windows_text {

// One command line from a program and its arguments, so that the child's
// argument parser (CommandLineToArgvW rules) gives back exactly `args`. The
// program is always quoted: the parser takes the first word without escapes,
// so the program may not hold a double quote. An argument is quoted when it is
// empty or holds a space, tab, line feed, vertical tab or double quote;
// backslashes are doubled only where they precede a double quote. A NUL
// anywhere fails: it would silently cut the line.
common::Result<std::string> command_line(std::string_view program, std::span<const std::string> args);

// Appends one argument in the form described above.
void append_quoted_argument(std::string& out, std::string_view arg);

// PATH entries: separated by ";", where a double-quoted part may hold ";" and
// the quotes are removed. Joining quotes an entry that holds ";" and fails on
// one that holds a double quote.
std::vector<std::string> split_path_list(std::string_view text);
common::Result<std::string> join_path_list(std::span<const std::string> entries);

}  // namespace common::windows_text
