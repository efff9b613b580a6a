#include "platform/synthetic_input.h"

#include "posix/desktop_stub.h"

namespace platform {

SendInputResult send_input(std::span<const InputEvent>) { return {0, kWin32AccessDenied}; }
common::Status set_cursor_pos(WinPoint) { return posix::no_desktop(); }
common::Result<WinPoint> get_cursor_pos() { return posix::no_desktop(); }
bool block_input(bool) { return false; }
std::int16_t get_async_key_state(std::int32_t) { return 0; }

}  // namespace platform
