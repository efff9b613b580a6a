// The act session: what arms a context for acting. It clears the kill-switch
// flag, makes sure a watcher of the Ctrl+Alt+Q chord runs for the context,
// starts the cursor overlay once per process, and enters takeover.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "desktop/desktop_context.h"

namespace desktop {

// Clears `abort`, starts the context's kill-switch watcher unless one is
// already running for it, starts the cursor overlay when none runs in the
// process, and sets `takeover`. A thread that cannot start is a ThreadFault.
void start_act_session(DesktopContext& context);

// The watcher's body: every 50 ms, when Ctrl, Alt and Q are all down, sets the
// flag and lets any input block go, then ends; it also ends when the flag is
// found set or the context (the flag's owner) is gone. At most one watcher
// runs per context.
void kill_switch_watch(std::weak_ptr<std::atomic<bool>> abort);

// Whether a watcher is running for the context's flag now.
bool kill_switch_watch_running(const DesktopContext& context);

// Whether this process's cursor overlay has been started.
bool cursor_overlay_started();

// Moves the cursor overlay to (x, y) with an animation (0 none, 1 click,
// 2 typing); nothing happens before the overlay has been started. Never blocks.
void send_overlay_command(std::int32_t x, std::int32_t y, std::uint8_t effect);

}  // namespace desktop
