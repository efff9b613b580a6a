// The per-window context cache: the last automation context of each window
// label, kept for less than 120 seconds, so that consecutive operations on one
// window reuse one context (its element ids and generation) and report only
// what changed.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "desktop/desktop_context.h"
#include "desktop/observation.h"

namespace agent_core {

// True unless KX_CU_DELTA is exactly "off" or "0"; read on every call.
bool delta_enabled();

// A context as the executor carries it through one operation.
struct CuContext {
  desktop::DesktopContext context;
  // The element ids of the list the caller last saw rendered, in its order.
  // Observations the caller never saw (the refresh before an act, the rounds
  // of the element lookup) change the ids in between; the next delta is
  // measured from this list, so none of those changes is lost.
  std::vector<std::uint32_t> seen_ids;
  bool from_cache = false;
};

// Entries leave only when taken, when a lookup finds them 120 seconds old or
// older, or when a store under their label replaces them. A taken context
// belongs to one operation until it is stored again.
template <typename Context>
class LabelCache {
 public:
  std::optional<Context> take(std::string_view label, common::MonoTime now) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - it->second.second);
      it = age.count() >= 120 ? entries_.erase(it) : std::next(it);
    }
    auto it = entries_.find(label);
    if (it == entries_.end()) return std::nullopt;
    std::optional<Context> out(std::move(it->second.first));
    entries_.erase(it);
    return out;
  }

  void store(std::string_view label, Context context, common::MonoTime now) {
    std::optional<Context> replaced;  // released after the lock
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = entries_.find(label);
      if (it != entries_.end()) {
        replaced.emplace(std::move(it->second.first));
        it->second = {std::move(context), now};
      } else {
        entries_.emplace(std::string(label), std::make_pair(std::move(context), now));
      }
    }
  }

  std::size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
  }

  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::pair<Context, common::MonoTime>, std::less<>> entries_;
};

// The process's cache.
LabelCache<CuContext>& delta_cache();

// The label's cached context (from_cache true) or a freshly resolved one
// (from_cache false), or the resolution's error text.
common::Result<CuContext> take_cached_context(std::string_view label);

// What observe_target gives back.
struct ObservedTarget {
  CuContext context;
  desktop::Observation observation;
};

// Observes the context; a cached context that no longer observes is replaced
// by a fresh one (observed once, from_cache false). The error is the text the
// operation fails with.
common::Result<ObservedTarget> observe_target(std::string_view label, CuContext context);

// Hands the context back to the cache under `label` (released instead when
// the switch is off).
void store_cached_context(std::string_view label, CuContext context);

}  // namespace agent_core
