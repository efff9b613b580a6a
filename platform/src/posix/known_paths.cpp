#include "platform/known_paths.h"

#include <system_error>

#include "platform/paths.h"
#include "standin/dir_override.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

standin::DirOverride& machine_root() {
  static standin::DirOverride dir;
  return dir;
}

standin::DirOverride& install_dir() {
  static standin::DirOverride dir;
  return dir;
}

// Handed out existing, as the real folders always are.
fs::path fixed_machine_folder(const char* name) {
  fs::path dir = machine_root().get_or(machine_dir()) / name;
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

}  // namespace

fs::path fixed_program_files_dir() { return fixed_machine_folder("ProgramFiles"); }
fs::path fixed_program_data_dir() { return fixed_machine_folder("ProgramData"); }
fs::path own_install_dir() { return install_dir().get_or(executable_dir()); }

namespace known_paths_testing {
void set_machine_root(const fs::path& dir) { machine_root().set(dir); }
void set_own_install_dir(const fs::path& dir) { install_dir().set(dir); }
}  // namespace known_paths_testing

}  // namespace platform
