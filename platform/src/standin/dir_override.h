// The folder of one piece of the stand-in machine, which a test may point
// elsewhere for its own process.
#pragma once

#include <filesystem>
#include <mutex>

namespace platform::standin {

class DirOverride {
 public:
  // The test's folder when one is set, else `standard`.
  std::filesystem::path get_or(std::filesystem::path standard) const {
    std::lock_guard lock(mutex_);
    return dir_.empty() ? std::move(standard) : dir_;
  }
  void set(const std::filesystem::path& dir) {
    std::lock_guard lock(mutex_);
    dir_ = dir;
  }

 private:
  mutable std::mutex mutex_;
  std::filesystem::path dir_;
};

}  // namespace platform::standin
