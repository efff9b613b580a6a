// One locked visit to the stand-in's hive: the planned test faults fire, the
// call reads or changes the hive, and changes are put in place atomically.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry_hive.h"

namespace platform::standin_registry {

using reg_testing::Call;
using reg_testing::Fault;

struct Visit {
  Hive hive;
  std::vector<Fault> faults;
  bool hive_changed = false;
  bool faults_changed = false;
  bool crash_before_rename = false;
  std::vector<Fault> fire_after;

  // Counts this call against the planned faults and fires those that are
  // due: value changes planned "before" are made now, a planned failure is
  // returned (0 when there is none), "after" changes wait for after_call.
  std::uint32_t before_call(Call call, const std::u16string& folded_key,
                            std::optional<std::string_view> name);
  // Makes the "after" changes of a call that succeeded.
  void after_call(std::optional<std::string_view> name);
};

// Runs `fn` on the hive under the exclusive lock and saves what it changed.
// Answers kErrorBadDb when the hive or the fault file is unreadable and
// kErrorRegistryIoFailed when the hive cannot be locked or saved; otherwise
// what `fn` answered.
std::uint32_t visit_hive(const std::function<std::uint32_t(Visit&)>& fn);

std::filesystem::path hive_dir();

// The fault file's lines.
std::string fault_line(const Fault& fault);
std::optional<std::vector<Fault>> parse_faults(std::string_view text);

}  // namespace platform::standin_registry
