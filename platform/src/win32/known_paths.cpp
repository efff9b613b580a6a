#include "platform/known_paths.h"

#include "platform/paths.h"

namespace platform {

std::filesystem::path fixed_program_files_dir() { return std::filesystem::path(L"C:\\Program Files"); }
std::filesystem::path fixed_program_data_dir() { return std::filesystem::path(L"C:\\ProgramData"); }

std::filesystem::path own_install_dir() {
  std::filesystem::path exe = executable_path();
  return exe.empty() ? std::filesystem::path() : exe.parent_path();
}

namespace known_paths_testing {
void set_machine_root(const std::filesystem::path&) {}
void set_own_install_dir(const std::filesystem::path&) {}
}  // namespace known_paths_testing

}  // namespace platform
