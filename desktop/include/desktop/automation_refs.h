// The platform objects the desktop records hold: window handles and shared
// references to UI Automation objects (a copy shares the object; the last
// copy releases it).
#pragma once

#include <cstdint>
#include <memory>

namespace desktop {

using WindowHandle = std::uint64_t;  // 0 is no window

// Placeholders with the shape of the platform's UI Automation handles.
struct UiaAutomationRef {
  std::shared_ptr<void> state;
  explicit operator bool() const { return state != nullptr; }
};
struct UiaElementRef {
  std::shared_ptr<void> state;
  explicit operator bool() const { return state != nullptr; }
};

}  // namespace desktop
