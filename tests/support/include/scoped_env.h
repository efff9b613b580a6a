// Test-only: sets or removes one environment variable for a scope, restoring
// the earlier value (or its absence) at the end. Children started meanwhile
// inherit the value.
#pragma once

#include <optional>
#include <string>

#include "platform/env.h"

namespace kx_test {

class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value)
      : name_(std::move(name)), old_(platform::get_env(name_)) {
    apply(value);
  }
  ~ScopedEnv() { apply(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void apply(const std::optional<std::string>& v) {
    if (v) {
      platform::set_env(name_, *v);
    } else {
      platform::unset_env(name_);
    }
  }
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace kx_test
