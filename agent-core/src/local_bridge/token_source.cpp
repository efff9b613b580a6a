#include <atomic>
#include <cstdio>
#include <system_error>
#include <vector>

#include "agent-core/bridge_token.h"
#include "common/shared_names.h"
#include "common/text.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/publish_file.h"

namespace agent_core {

namespace {

// A token file is a few dozen bytes; anything far larger is not one.
constexpr std::size_t kMaxTokenFileBytes = 64 * 1024;

std::optional<std::string> read_token_file(const std::filesystem::path& path) {
  auto stream = platform::open_file_denying_writes(path);
  if (!stream) return std::nullopt;
  std::string content;
  std::uint8_t chunk[1024];
  for (;;) {
    auto n = stream->read(chunk);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    content.append(reinterpret_cast<const char*>(chunk), *n);
    if (content.size() > kMaxTokenFileBytes) return std::nullopt;
  }
  if (!common::is_valid_utf8(content)) return std::nullopt;
  const std::string_view token = common::trim(content);
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

// A variable counts when it is present and valid Unicode; an empty value
// counts as absent, since it would make the path relative to wherever the
// program happens to run.
std::optional<std::string> folder_variable(std::string_view name) {
  bool valid = true;
  auto value = platform::get_env(name, &valid);
  if (!value || !valid || value->empty()) return std::nullopt;
  return value;
}

// Set once, before the process has threads of its own; read from any.
std::atomic<const TokenVariable*> g_withdrawn{nullptr};

TokenVariable token_variable_in_environment() {
  TokenVariable v;
  v.value = platform::get_env(kDesktopAgentTokenVar, &v.valid_unicode);
  return v;
}

}  // namespace

void withdraw_token_variable() {
  static const TokenVariable kept = token_variable_in_environment();
  platform::unset_env(kDesktopAgentTokenVar);
  g_withdrawn.store(&kept, std::memory_order_release);
}

TokenVariable token_variable() {
  if (const TokenVariable* kept = g_withdrawn.load(std::memory_order_acquire)) return *kept;
  return token_variable_in_environment();
}

std::optional<std::filesystem::path> token_file_path() {
  std::filesystem::path base;
  if (auto local = folder_variable("LOCALAPPDATA")) {
    base = std::filesystem::path(*local);
  } else if (auto profile = folder_variable("USERPROFILE")) {
    base = std::filesystem::path(*profile) / "AppData" / "Local";
  } else {
    return std::nullopt;
  }
  return base / std::filesystem::path(common::kProductFolderName) / "desktop-agent-token";
}

std::optional<std::string> load_pairing_token() {
  TokenVariable variable = token_variable();
  if (variable.value && variable.valid_unicode && !common::trim(*variable.value).empty()) return variable.value;
  auto path = token_file_path();
  if (!path) return std::nullopt;
  return read_token_file(*path);
}

bool constant_time_eq(std::string_view a, std::string_view b) {
  std::size_t acc = a.size() ^ b.size();
  const std::size_t longest = a.size() > b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < longest; ++i) {
    const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    acc |= static_cast<std::size_t>(x ^ y);
  }
  return acc == 0;
}

common::Status store_pairing_token(std::string_view token) {
  auto path = token_file_path();
  if (!path) return common::make_error("no profile folder");
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return common::make_error(ec.message());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(token.data());
  return platform::publish_new_file(*path, std::span<const std::uint8_t>(bytes, token.size()));
}

}  // namespace agent_core
