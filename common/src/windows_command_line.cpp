#include "common/windows_command_line.h"

namespace common::windows_text {

void append_quoted_argument(std::string& out, std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    out += arg;
    return;
  }
  out += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Each backslash before a quote is read as half of a pair, and the quote
      // itself needs one more to stay literal.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes precede the closing quote.
  out.append(backslashes * 2, '\\');
  out += '"';
}

common::Result<std::string> command_line(std::string_view program, std::span<const std::string> args) {
  if (program.find('\0') != std::string_view::npos) {
    return common::make_error("program name contains a NUL character");
  }
  if (program.find('"') != std::string_view::npos) {
    return common::make_error("program name contains a double quote");
  }
  std::string out = "\"";
  out += program;
  out += '"';
  for (const std::string& arg : args) {
    if (arg.find('\0') != std::string::npos) return common::make_error("argument contains a NUL character");
    out += ' ';
    append_quoted_argument(out, arg);
  }
  return out;
}

std::vector<std::string> split_path_list(std::string_view text) {
  std::vector<std::string> entries;
  if (text.empty()) return entries;
  std::string current;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      entries.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  entries.push_back(std::move(current));
  return entries;
}

common::Result<std::string> join_path_list(std::span<const std::string> entries) {
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& e = entries[i];
    if (e.find('"') != std::string::npos) return common::make_error("path segment contains `\"`");
    if (i > 0) out += ';';
    if (e.find(';') != std::string::npos) {
      out += '"';
      out += e;
      out += '"';
    } else {
      out += e;
    }
  }
  return out;
}

}  // namespace common::windows_text
