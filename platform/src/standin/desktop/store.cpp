// state.json, its lock and the journal. The kernel drops the lock of a
// process that dies, and a changed state replaces the old file by rename, so
// a crash leaves the old or the new state, never a mix.
#include "standin/desktop/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/desktop_testing.h"
#include "standin/desktop/world.h"
#include "standin/state_file.h"

namespace platform::standin_desktop {
namespace {

namespace json = common::json;

// The desktop's own threads (the input thread, the cursor overlay) are never
// joined and may still visit while the process runs its exit handlers, so
// the state a visit uses is never destroyed.
std::mutex& g_clock_mutex = *new std::mutex;
std::function<std::int64_t()>& g_clock = *new std::function<std::int64_t()>;

// One process may visit from several threads; the flock is per open file,
// so threads are serialized here first.
std::recursive_mutex& g_visit_mutex = *new std::recursive_mutex;

// The state as this process last read or wrote it. Every save puts a new
// file in place, so an unchanged file identity means an unchanged state and
// the parse (the bulk of a visit on a large tree) is skipped.
struct Cached {
  std::filesystem::path dir;
  dev_t dev = 0;
  ino_t ino = 0;
  std::int64_t mtime_ns = -1;
  off_t size = -1;
  std::unique_ptr<Desktop> desktop;

  static std::int64_t ns(const struct stat& st) {
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }
  bool matches(const std::filesystem::path& d, const struct stat& st) const {
    return desktop && dir == d && dev == st.st_dev && ino == st.st_ino && mtime_ns == ns(st) && size == st.st_size;
  }
  void remember(const std::filesystem::path& d, const struct stat& st) {
    dir = d;
    dev = st.st_dev;
    ino = st.st_ino;
    mtime_ns = ns(st);
    size = st.st_size;
  }
};
Cached& g_cache = *new Cached;

}  // namespace

void Visit::log(std::string event, json::Object fields) {
  fields["seq"] = json::Value(++d.journal_seq);
  fields["t"] = json::Value(now);
  fields["pid"] = json::Value(static_cast<std::uint64_t>(self));
  fields["event"] = std::move(event);
  journal.push_back(std::move(fields));
  changed = true;
}

std::filesystem::path desktop_folder() { return desktop_testing::desktop_dir(); }

std::int64_t desktop_now() {
  {
    std::lock_guard lock(g_clock_mutex);
    if (g_clock) return g_clock();
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string process_start(std::uint32_t pid) {
  if (pid == 0) return {};
  std::string text;
  try {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return {};  // the process ended while its stat file was read
  }
  // The command name may hold spaces and parentheses: fields start after the last ')'.
  auto close = text.rfind(')');
  if (close == std::string::npos) return {};
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  std::vector<std::string> f;
  while (fields >> field && f.size() < 20) f.push_back(field);
  if (f.size() < 20 || f[0] == "Z" || f[0] == "X") return {};
  return f[19];  // starttime, field 22 of the line
}

common::Status visit_desktop(const std::function<void(Visit&)>& fn) {
  std::lock_guard guard(g_visit_mutex);
  std::filesystem::path dir = desktop_folder();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return common::make_error("desktop stand-in: cannot create " + dir.string() + ": " + ec.message());
  standin::StateLock lock(dir / "state.lock");
  if (!lock.locked()) return common::make_error("desktop stand-in: cannot lock " + dir.string());

  std::filesystem::path state_path = dir / "state.json";
  struct stat st {};
  bool missing = ::stat(state_path.c_str(), &st) != 0 && errno == ENOENT;
  if (missing || !g_cache.matches(dir, st)) {
    g_cache.desktop.reset();
    auto fresh = std::make_unique<Desktop>();
    if (!missing) {
      std::string text;
      if (standin::read_state_file(state_path, text) != standin::ReadState::Ok || ::stat(state_path.c_str(), &st) != 0) {
        return common::make_error("desktop stand-in: cannot read state in " + dir.string());
      }
      auto parsed = json::parse(text);
      if (!parsed) return common::wrap_error("desktop stand-in: unreadable state", std::move(parsed).error());
      auto loaded = desktop_from_json(*parsed);
      if (!loaded) return common::wrap_error("desktop stand-in: unreadable state", std::move(loaded).error());
      *fresh = std::move(*loaded);
      g_cache.remember(dir, st);
    }
    g_cache.desktop = std::move(fresh);
  }
  Desktop& d = *g_cache.desktop;
  Visit v{d, desktop_now(), static_cast<std::uint32_t>(::getpid()), missing, {}};
  sweep_ended_apps(v);
  run_due_effects(v);
  fn(v);
  if (v.changed) {
    if (!standin::replace_state_file(state_path, json::write(desktop_to_json(d)), false) || ::stat(state_path.c_str(), &st) != 0) {
      g_cache.desktop.reset();
      return common::make_error("desktop stand-in: cannot save state in " + dir.string());
    }
    g_cache.remember(dir, st);
  }
  if (!v.journal.empty()) {
    std::string lines;
    for (const json::Object& line : v.journal) lines += json::write(json::Value(line)) + "\n";
    if (!standin::append_state_file(dir / "journal.jsonl", lines)) {
      return common::make_error("desktop stand-in: cannot write the journal in " + dir.string());
    }
  }
  return common::ok_status();
}

}  // namespace platform::standin_desktop

namespace platform::desktop_testing {

void set_clock_for_testing(std::function<std::int64_t()> now_ms) {
  std::lock_guard lock(standin_desktop::g_clock_mutex);
  standin_desktop::g_clock = std::move(now_ms);
}

}  // namespace platform::desktop_testing
