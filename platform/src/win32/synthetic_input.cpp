#include "platform/synthetic_input.h"

#include <windows.h>

#include <vector>

#include "desktop_util.h"

namespace platform {

namespace {

struct ToInput {
  INPUT operator()(const MouseEvent& m) const {
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dx = 0;
    in.mi.dy = 0;
    in.mi.mouseData = static_cast<DWORD>(m.mouse_data);
    in.mi.dwFlags = m.flags;
    in.mi.time = 0;
    in.mi.dwExtraInfo = 0;
    return in;
  }
  INPUT operator()(const KeyEvent& k) const {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = k.vk;
    in.ki.wScan = k.scan;
    in.ki.dwFlags = k.flags;
    in.ki.time = 0;
    in.ki.dwExtraInfo = 0;
    return in;
  }
};

}  // namespace

SendInputResult send_input(std::span<const InputEvent> events) {
  std::vector<INPUT> inputs;
  inputs.reserve(events.size());
  for (const InputEvent& e : events) inputs.push_back(std::visit(ToInput{}, e));
  SetLastError(0);
  UINT inserted = SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  return SendInputResult{inserted, static_cast<std::uint32_t>(GetLastError())};
}

common::Status set_cursor_pos(WinPoint screen) {
  if (!SetCursorPos(screen.x, screen.y)) return win32::last_win32_error();
  return common::ok_status();
}

common::Result<WinPoint> get_cursor_pos() {
  POINT p{};
  if (!GetCursorPos(&p)) return win32::last_win32_error();
  return WinPoint{p.x, p.y};
}

bool block_input(bool block) { return BlockInput(block ? TRUE : FALSE) != FALSE; }

std::int16_t get_async_key_state(std::int32_t vk) { return static_cast<std::int16_t>(GetAsyncKeyState(vk)); }

}  // namespace platform
