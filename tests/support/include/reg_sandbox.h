// A registry of one test's own: the stand-in keeps its hive in a fresh folder
// and Windows maps HKEY_LOCAL_MACHINE of this process onto a fresh key, both
// removed afterwards, so tests neither see nor disturb what other test
// programs use.
#pragma once

#include <filesystem>
#include <random>
#include <stdexcept>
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
    // A test that went on without its sandbox would write the machine's keys.
    if (auto entered = platform::reg_testing::enter_sandbox(dir_); !entered.ok()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      throw std::runtime_error(entered.error().text);
    }
  }
  ~RegSandbox() {
    platform::reg_testing::leave_sandbox();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  RegSandbox(const RegSandbox&) = delete;
  RegSandbox& operator=(const RegSandbox&) = delete;

  // The stand-in's hive folder; on Windows a fresh folder the registry does
  // not use, for the files a test keeps beside its registry.
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

}  // namespace kx_test
