// Test-only: the path of a program of tests/support/programs, built into
// KX_SUPPORT_DIR. Windows starts a program given by its path only under its
// whole file name, so there the name carries ".exe".
#pragma once

#include <filesystem>
#include <string>

namespace kx_test {

#ifdef KX_SUPPORT_DIR
inline std::filesystem::path support_program(const std::string& name) {
#ifdef _WIN32
  return std::filesystem::path(KX_SUPPORT_DIR) / (name + ".exe");
#else
  return std::filesystem::path(KX_SUPPORT_DIR) / name;
#endif
}
#endif

}  // namespace kx_test
