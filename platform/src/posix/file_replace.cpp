#include "platform/file_replace.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/new_file.h"
#include "posix/fd.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using file_testing::FileOp;

struct Fault {
  FileOp op;
  fs::path path;
  int code;
};

std::mutex& faults_mutex() {
  static std::mutex m;
  return m;
}
std::vector<Fault>& faults() {
  static std::vector<Fault> list;
  return list;
}

std::optional<common::Error> take_fault(FileOp op, const fs::path& path) {
  std::lock_guard lock(faults_mutex());
  auto& list = faults();
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->op == op && it->path == path) {
      common::Error e = common::make_error(posix::errno_text(it->code));
      list.erase(it);
      return e;
    }
  }
  return std::nullopt;
}

}  // namespace

common::Status move_file_replacing(const fs::path& from, const fs::path& to) {
  if (auto fault = take_fault(FileOp::Move, from)) return *fault;
  if (std::rename(from.c_str(), to.c_str()) != 0) return common::make_error(posix::errno_text(errno));
  return common::ok_status();
}

common::Status write_program_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
  if (auto fault = take_fault(FileOp::Write, path)) return *fault;
  return write_new_file(path, bytes);
}

namespace file_testing {
void fail_next(FileOp op, const fs::path& path, int code) {
  std::lock_guard lock(faults_mutex());
  faults().push_back(Fault{op, path, code});
}
void clear_faults() {
  std::lock_guard lock(faults_mutex());
  faults().clear();
}
}  // namespace file_testing

}  // namespace platform
