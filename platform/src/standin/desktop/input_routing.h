// Input on the stand-in desktop, routed as the system routes it: pointer
// events at the cursor, keys to the focused element of the foreground
// window, posted button messages to the element under their client point.
#pragma once

#include <cstdint>

#include "platform/synthetic_input.h"
#include "standin/desktop/store.h"

namespace platform::standin_desktop {

void route_mouse(Visit& v, const MouseEvent& m);
void route_key(Visit& v, const KeyEvent& k);
// A posted message that arrived at a window that takes posted messages.
void route_posted(Visit& v, Window& top, std::int32_t client_x, std::int32_t client_y, std::uint32_t msg);
// Whether a key is down for GetAsyncKeyState (synthetic or held by a test).
bool key_down(const Desktop& d, std::int32_t vk);

}  // namespace platform::standin_desktop
