#include <sys/stat.h>
#include <unistd.h>

#include "common/text.h"
#include "platform/env.h"
#include "platform/process.h"
#include "posix/program_search.h"

namespace platform {

std::vector<std::string> split_search_path(std::string_view text) {
  std::vector<std::string> entries;
  if (text.empty()) return entries;
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = text.find(':', start);
    entries.emplace_back(text.substr(start, colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return entries;
}

common::Result<std::string> join_search_path(std::span<const std::string> entries) {
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].find(':') != std::string::npos) {
      return common::make_error("path segment contains separator `:`");
    }
    if (i > 0) out += ':';
    out += entries[i];
  }
  return out;
}

namespace posix {
namespace {

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> find_program(const std::string& program, const std::optional<std::string>& path_env) {
  if (program.find('/') != std::string::npos) return program;
  if (program.empty()) return std::nullopt;
  std::vector<std::string> names{program};
  if (program.size() > 4 && common::ends_with_ignore_ascii_case(program, ".exe")) {
    names.push_back(program.substr(0, program.size() - 4));
  }
  std::vector<std::string> dirs;
  if (path_env) dirs = split_search_path(*path_env);
  for (std::string& d : split_search_path(get_env("PATH").value_or(""))) dirs.push_back(std::move(d));
  for (const std::string& dir : dirs) {
    if (dir.empty()) continue;
    for (const std::string& name : names) {
      std::string candidate = dir.back() == '/' ? dir + name : dir + "/" + name;
      if (is_executable_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace posix
}  // namespace platform
