// A registry hive of one test's own: points the stand-in registry of this
// process at a fresh folder and removes it afterwards, so tests neither see
// nor disturb the hive that other test programs share.
#pragma once

#include <filesystem>
#include <random>
#include <string>

#include "platform/registry.h"

namespace kx_test {

class RegSandbox {
 public:
  RegSandbox() {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() /
           ("kx-reg-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    platform::reg_testing::set_registry_dir(dir_);
  }
  ~RegSandbox() {
    platform::reg_testing::set_registry_dir({});
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  RegSandbox(const RegSandbox&) = delete;
  RegSandbox& operator=(const RegSandbox&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

}  // namespace kx_test
