#include "platform/paths.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace platform {
namespace {

namespace fs = std::filesystem;

// The kernel's link names the file that was executed, symbolic links already
// resolved, so a program started through a link still finds its own machine.
fs::path read_self_exe() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) {
      // Without it no folder of the stand-in machine can be found, and
      // guessing one would mix this program's state with another's.
      std::perror("cannot read /proc/self/exe");
      std::abort();
    }
    if (static_cast<std::size_t>(n) < buf.size()) return fs::path(std::string(buf.data(), static_cast<std::size_t>(n)));
    buf.resize(buf.size() * 2);
  }
}

// The variable's raw bytes when it is set and not empty: on Linux a path is
// bytes, so a value that is not UTF-8 still names its folder.
const char* env_value(const char* name) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? v : nullptr;
}

// A folder of the simulated machine exists whenever it is handed out, as the
// real ones always do; creation failures surface when the caller uses it.
fs::path ensured(fs::path dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

fs::path machine_folder(const char* name) { return ensured(machine_dir() / name); }

}  // namespace

fs::path executable_path() {
  // Never destroyed: threads that run until the process ends (the input and
  // overlay threads) may still ask for it while exit runs the destructors.
  static const fs::path* const path = new fs::path(read_self_exe());
  return *path;
}

fs::path executable_dir() { return executable_path().parent_path(); }

fs::path machine_dir() { return ensured(executable_dir() / "machine"); }

fs::path program_data_dir() {
  if (const char* v = env_value("ProgramData")) return v;
  return machine_folder("ProgramData");
}

fs::path local_app_data_dir() {
  if (const char* v = env_value("LOCALAPPDATA")) return v;
  return machine_folder("LocalAppData");
}

fs::path temp_dir() {
  if (const char* v = env_value("TMP")) return v;
  if (const char* v = env_value("TEMP")) return v;
  return machine_folder("Temp");
}

}  // namespace platform
