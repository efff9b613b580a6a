// Prints the folders the platform layer names for this program, one
// "name=path" line each, the paths as their raw bytes.
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/paths.h"

namespace {
void print(const char* name, const std::filesystem::path& p) {
  std::string line = std::string(name) + "=" + p.string() + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}
}  // namespace

int main() {
  print("executable_path", platform::executable_path());
  print("executable_dir", platform::executable_dir());
  print("machine_dir", platform::machine_dir());
  print("program_data_dir", platform::program_data_dir());
  print("local_app_data_dir", platform::local_app_data_dir());
  print("temp_dir", platform::temp_dir());
  return 0;
}
