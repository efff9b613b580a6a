#include "elevation-protocol/verb.h"

namespace elevation {

std::optional<std::int64_t> verb_expiry(const Verb& verb) {
  return std::visit(
      [](const auto& payload) -> std::optional<std::int64_t> {
        if constexpr (requires { payload.expires_unix; }) {
          return payload.expires_unix;
        } else {
          return std::nullopt;
        }
      },
      verb);
}

}  // namespace elevation
