// The hive file and its lock. Every visit holds an exclusive flock on the
// lock file, so visits of all processes are serialized and a change is never
// lost to a concurrent read-modify-write. A changed hive is written to a new
// file, flushed, renamed over the old one and the folder flushed, so a crash
// leaves either the old or the new hive, never a mix. The kernel drops the
// lock of a process that dies.
#include "registry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "platform/paths.h"
#include "standin/state_file.h"

namespace platform::standin_registry {
namespace {

constexpr const char* kHiveFile = "HKEY_LOCAL_MACHINE.json";
constexpr const char* kLockFile = "HKEY_LOCAL_MACHINE.lock";
constexpr const char* kFaultFile = "test-faults.jsonl";
// Exit status of a process killed by a planned crash.
constexpr int kCrashExitStatus = 86;

std::mutex dir_mutex;
std::filesystem::path dir_override;

using standin::ReadState;

// Writes `text` to a fresh file beside `path` and renames it into place.
bool replace_file(const std::filesystem::path& path, std::string_view text, bool crash_before_rename) {
  return standin::replace_state_file(path, text, true, [&] {
    if (crash_before_rename) std::_Exit(kCrashExitStatus);
  });
}

bool save_faults(const std::filesystem::path& dir, const std::vector<Fault>& faults) {
  if (faults.empty()) {
    std::error_code ec;
    std::filesystem::remove(dir / kFaultFile, ec);
    return !ec && standin::sync_and_close(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  std::string text;
  for (const Fault& f : faults) text += fault_line(f) + "\n";
  return replace_file(dir / kFaultFile, text, false);
}

// Which file the hive is: every save puts a new file in place, so another
// identity means someone changed the hive since it was last parsed.
struct HiveFileId {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime {};
  struct timespec ctime {};
  bool operator==(const HiveFileId& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

ReadState identify(const std::filesystem::path& path, HiveFileId& id) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? ReadState::Missing : ReadState::Failed;
  id = HiveFileId{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  return ReadState::Ok;
}

// The hive as this process last read or wrote it. A registry operation makes
// several calls, each a visit; parsing the whole file for every one of them
// would cost more than the change itself. Used only under the hive lock.
struct ParsedHive {
  std::filesystem::path file;
  HiveFileId id;
  Hive hive;
};
std::mutex parsed_mutex;
std::optional<ParsedHive> parsed;

// Takes the parsed hive when it is still the file's content.
std::optional<Hive> take_parsed(const std::filesystem::path& file, const HiveFileId& id) {
  std::lock_guard<std::mutex> guard(parsed_mutex);
  std::optional<Hive> out;
  if (parsed && parsed->file == file && parsed->id == id) out = std::move(parsed->hive);
  parsed.reset();
  return out;
}

void keep_parsed(const std::filesystem::path& file, Hive hive) {
  HiveFileId id;
  if (identify(file, id) != ReadState::Ok) return;
  std::lock_guard<std::mutex> guard(parsed_mutex);
  parsed = ParsedHive{file, id, std::move(hive)};
}

}  // namespace

std::filesystem::path hive_dir() {
  std::lock_guard<std::mutex> guard(dir_mutex);
  if (!dir_override.empty()) return dir_override;
  return machine_dir() / "registry";
}

std::uint32_t visit_hive(const std::function<std::uint32_t(Visit&)>& fn) {
  std::filesystem::path dir = hive_dir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return kErrorRegistryIoFailed;
  standin::StateLock lock(dir / kLockFile);
  if (!lock.locked()) return kErrorRegistryIoFailed;

  Visit visit;
  std::string text;
  const std::filesystem::path hive_file = dir / kHiveFile;
  HiveFileId id;
  switch (identify(hive_file, id)) {
    case ReadState::Missing: visit.hive = Hive::fresh(); break;
    case ReadState::Failed: return kErrorBadDb;
    case ReadState::Ok:
      if (auto kept = take_parsed(hive_file, id)) {
        visit.hive = std::move(*kept);
        break;
      }
      switch (standin::read_state_file(hive_file, text)) {
        case ReadState::Missing: visit.hive = Hive::fresh(); break;
        case ReadState::Failed: return kErrorBadDb;
        case ReadState::Ok: {
          auto hive = parse_hive(text);
          if (!hive) return kErrorBadDb;
          visit.hive = std::move(*hive);
          break;
        }
      }
      break;
  }
  switch (standin::read_state_file(dir / kFaultFile, text)) {
    case ReadState::Missing: break;
    case ReadState::Failed: return kErrorBadDb;
    case ReadState::Ok: {
      auto faults = parse_faults(text);
      if (!faults) return kErrorBadDb;
      visit.faults = std::move(*faults);
      break;
    }
  }

  std::uint32_t code = fn(visit);
  // Faults first: a planned crash must not fire again in the next process.
  if (visit.faults_changed && !save_faults(dir, visit.faults)) return kErrorRegistryIoFailed;
  if (visit.hive_changed &&
      !replace_file(hive_file, serialize_hive(visit.hive), visit.crash_before_rename)) {
    return kErrorRegistryIoFailed;
  }
  // A call that failed may have left its copy half changed: parse afresh.
  if (visit.hive_changed || code == kErrorSuccess) keep_parsed(hive_file, std::move(visit.hive));
  return code;
}

}  // namespace platform::standin_registry

namespace platform::reg_testing {

void set_registry_dir(const std::filesystem::path& dir) {
  std::lock_guard<std::mutex> guard(standin_registry::dir_mutex);
  standin_registry::dir_override = dir;
}

std::filesystem::path registry_dir() { return standin_registry::hive_dir(); }

common::Status enter_sandbox(const std::filesystem::path& dir) {
  if (dir.empty()) return common::make_error("a registry sandbox needs a folder for its hive");
  set_registry_dir(dir);
  return common::ok_status();
}

void leave_sandbox() { set_registry_dir({}); }

common::Status inject_fault(const Fault& fault) {
  std::uint32_t code = standin_registry::visit_hive([&](standin_registry::Visit& v) {
    v.faults.push_back(fault);
    v.faults_changed = true;
    return kErrorSuccess;
  });
  if (code != kErrorSuccess) {
    return common::make_error("could not plan registry fault: " + std::to_string(code));
  }
  return common::ok_status();
}

common::Result<std::size_t> clear_faults() {
  std::size_t pending = 0;
  std::uint32_t code = standin_registry::visit_hive([&](standin_registry::Visit& v) {
    pending = v.faults.size();
    v.faults.clear();
    v.faults_changed = pending != 0;
    return kErrorSuccess;
  });
  if (code != kErrorSuccess) {
    return common::make_error("could not clear registry faults: " + std::to_string(code));
  }
  return pending;
}

}  // namespace platform::reg_testing
