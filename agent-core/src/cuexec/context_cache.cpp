#include "cuexec/context_cache.h"

#include "cuexec/desktop_port.h"
#include "cuexec/window_choice.h"
#include "platform/env.h"

namespace agent_core {

bool delta_enabled() {
  bool valid = true;
  auto value = platform::get_env("KX_CU_DELTA", &valid);
  if (!value || !valid) return true;
  return *value != "off" && *value != "0";
}

LabelCache<CuContext>& delta_cache() {
  static LabelCache<CuContext> cache;
  return cache;
}

namespace {

common::Result<CuContext> resolve_fresh(std::string_view label) {
  auto context = resolve_target_window(label);
  if (!context.ok()) return std::move(context).error();
  return CuContext{std::move(*context), {}, false};
}

}  // namespace

common::Result<CuContext> take_cached_context(std::string_view label) {
  if (!delta_enabled()) return resolve_fresh(label);
  if (auto cached = delta_cache().take(label, common::mono_now())) {
    cached->from_cache = true;
    return std::move(*cached);
  }
  return resolve_fresh(label);
}

common::Result<ObservedTarget> observe_target(std::string_view label, CuContext context) {
  auto observed = desktop_port().observe_window(context.context);
  if (observed.ok()) return ObservedTarget{std::move(context), std::move(*observed)};
  if (!context.from_cache) return std::move(observed).error();
  // The cached window no longer answers: start over with a fresh context.
  context = CuContext{};
  auto fresh = resolve_fresh(label);
  if (!fresh.ok()) return std::move(fresh).error();
  auto again = desktop_port().observe_window(fresh->context);
  if (!again.ok()) return std::move(again).error();
  return ObservedTarget{std::move(*fresh), std::move(*again)};
}

void store_cached_context(std::string_view label, CuContext context) {
  if (!delta_enabled()) return;  // released on the way out
  delta_cache().store(label, std::move(context), common::mono_now());
}

}  // namespace agent_core
