#include "platform/known_paths.h"

#include <mutex>
#include <system_error>

#include "platform/paths.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A test's own machine and install folder, in place of the real ones, so that
// test processes running side by side never share "C:\Program Files".
struct Overrides {
  std::mutex mutex;
  fs::path machine_root;
  fs::path install_dir;
};

Overrides& overrides() {
  static Overrides o;
  return o;
}

fs::path overridden(fs::path Overrides::*which) {
  Overrides& o = overrides();
  std::lock_guard lock(o.mutex);
  return o.*which;
}

void set_override(fs::path Overrides::*which, const fs::path& dir) {
  Overrides& o = overrides();
  std::lock_guard lock(o.mutex);
  o.*which = dir;
}

// The test machine's folders carry the stand-in's names and exist, as the
// real ones always do.
fs::path machine_folder(const wchar_t* real, const char* test_name) {
  fs::path root = overridden(&Overrides::machine_root);
  if (root.empty()) return fs::path(real);
  fs::path dir = root / test_name;
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

}  // namespace

fs::path fixed_program_files_dir() { return machine_folder(L"C:\\Program Files", "ProgramFiles"); }
fs::path fixed_program_data_dir() { return machine_folder(L"C:\\ProgramData", "ProgramData"); }

fs::path own_install_dir() {
  fs::path dir = overridden(&Overrides::install_dir);
  if (!dir.empty()) return dir;
  fs::path exe = executable_path();
  return exe.empty() ? fs::path() : exe.parent_path();
}

namespace known_paths_testing {
void set_machine_root(const fs::path& dir) { set_override(&Overrides::machine_root, dir); }
void set_own_install_dir(const fs::path& dir) { set_override(&Overrides::install_dir, dir); }
}  // namespace known_paths_testing

}  // namespace platform
