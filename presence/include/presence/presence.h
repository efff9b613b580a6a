// The presence state: what a user-facing presence indicator would show while
// the agent works. One slot per process; nothing in this system reads it
// except tests.
#pragma once

#include <string>
#include <variant>

namespace presence {

struct Hidden {
  friend bool operator==(const Hidden&, const Hidden&) = default;
};
struct Status {
  std::string text;
  friend bool operator==(const Status&, const Status&) = default;
};
struct Prompt {
  std::string message;
  std::string action_label;
  friend bool operator==(const Prompt&, const Prompt&) = default;
};

using PresenceState = std::variant<Hidden, Status, Prompt>;

// Replaces the slot's state with a copy of `state` (Hidden until the first
// publication).
void publish_presence(const PresenceState& state);
// A copy of the slot's current state.
PresenceState current_presence();

}  // namespace presence
