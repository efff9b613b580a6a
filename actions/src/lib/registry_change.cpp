// The guarded, self-verifying change of one value. The scope checks work on
// a comparison form of the key path; the registry calls and the label keep
// the path exactly as the caller gave it.
#include <array>
#include <string>
#include <string_view>

#include "actions/registry.h"
#include "common/text.h"

namespace actions {
namespace {

constexpr std::array<std::string_view, 6> kProtectedHives = {
    "system", "security", "sam", "hardware", "bcd00000000", "components"};

std::string comparison_form(std::string_view subkey) {
  std::string s(subkey);
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  std::size_t first = s.find_first_not_of('\\');
  if (first == std::string::npos) return {};
  std::size_t last = s.find_last_not_of('\\');
  return common::ascii_lower(std::string_view(s).substr(first, last - first + 1));
}

// The refusal text for an out-of-scope target, checked in this order.
std::optional<std::string> refusal(const RegistryTarget& target) {
  std::string form = comparison_form(target.subkey);
  if (form.empty()) return "refused: empty registry subkey";
  if (target.subkey.find_first_of("*?") != std::string::npos) {
    return "refused: wildcard registry targets are not allowed";
  }
  std::string_view hive = std::string_view(form).substr(0, form.find('\\'));
  for (std::string_view p : kProtectedHives) {
    if (hive == p) return "refused: HKLM\\" + std::string(hive) + " is system-critical and out of scope";
  }
  if (form.find("winlogon") != std::string::npos &&
      (common::equals_ignore_ascii_case(target.name, "shell") ||
       common::equals_ignore_ascii_case(target.name, "userinit"))) {
    return "refused: Winlogon\\" + target.name + " is boot-critical";
  }
  return std::nullopt;
}

bool reads_back_as_wanted(const RegistrySnapshot& now, const std::optional<RegistryValue>& value) {
  if (!value) return !now.existed;
  return now.existed && now.typ == value->typ && now.bytes == value->bytes;
}

}  // namespace

RegistryChangeOutcome apply_registry_change(const RegistryTarget& target,
                                            const std::optional<RegistryValue>& value) {
  if (auto text = refusal(target)) return RegistryRefused{std::move(*text)};
  const std::string label = registry_target_label(target);

  auto before = read_registry_value(target);
  if (!before.ok()) return RegistryFailed{"snapshot " + label + ": " + before.error().text};

  auto written = write_registry_value(target, value);
  if (!written.ok()) {
    (void)restore_registry_value(target, *before);
    return RegistryFailed{"apply " + label + ": " + written.error().text};
  }

  auto now = read_registry_value(target);
  if (!now.ok()) {
    // The success text is the one callers know; a restore that failed too
    // must not hide behind it, because the value may now be neither old nor
    // new.
    auto restored = restore_registry_value(target, *before);
    std::string text = "verify error for " + label + ": " + now.error().text + "; auto-rolled-back";
    if (!restored.ok()) text += " (ROLLBACK FAILED: " + restored.error().text + ")";
    return RegistryRolledBack{std::move(text)};
  }
  if (reads_back_as_wanted(*now, value)) return RegistryApplied{std::move(*before), true};

  auto restored = restore_registry_value(target, *before);
  std::string status = restored.ok() ? "restored" : "ROLLBACK FAILED: " + restored.error().text;
  return RegistryRolledBack{"post-change verification failed for " + label + "; auto-rolled-back (" +
                            status + ")"};
}

}  // namespace actions
