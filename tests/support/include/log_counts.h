// Test-only: what a server's log says of one kind of line, the log queue's
// folds included: a line "<text> (and N more like it in the last second)"
// stands for N + 1.
#pragma once

#include <algorithm>
#include <cstddef>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>

namespace kx_test {

struct LogCount {
  std::size_t lines = 0;  // written
  std::size_t count = 0;  // stood for
  unsigned long largest = 0;  // the largest measure the lines carry, when asked for
};

// The lines of `log` that contain `kind`; `measure` (optional) finds the
// number a line carries as its first group.
inline LogCount log_count(const std::string& log, std::string_view kind, const std::regex* measure = nullptr) {
  static const std::regex more(R"(\(and (\d+) more like it in the last second\))");
  LogCount c;
  std::istringstream lines(log);
  std::smatch m;
  for (std::string l; std::getline(lines, l);) {
    if (l.find(kind) == std::string::npos) continue;
    ++c.lines;
    c.count += 1 + (std::regex_search(l, m, more) ? std::stoul(m[1].str()) : 0);
    if (measure && std::regex_search(l, m, *measure)) c.largest = std::max(c.largest, std::stoul(m[1].str()));
  }
  return c;
}

// A crowd's account in a server's log: "log: <n> displacements in <l> lines,
// <m> <newcomers> in <k> lines (longest <x> ms)", where the newcomers' lines
// contain `waited_kind` and carry their wait as `measure`'s first group.
inline std::string crowd_in_log(const std::string& log, std::string_view displaced_kind, std::string_view waited_kind,
                                const std::regex& measure, std::string_view newcomers) {
  const LogCount displaced = log_count(log, displaced_kind);
  const LogCount waited = log_count(log, waited_kind, &measure);
  return "log: " + std::to_string(displaced.count) + " displacements in " + std::to_string(displaced.lines) +
         " lines, " + std::to_string(waited.count) + " " + std::string(newcomers) + " in " +
         std::to_string(waited.lines) + " lines (longest " + std::to_string(waited.largest) + " ms)";
}

}  // namespace kx_test
