// Synthetic keyboard and mouse input, the cursor, input blocking and the
// asynchronous key state.
//
// Win32: SendInput (INPUT_MOUSE / INPUT_KEYBOARD records), SetCursorPos,
// GetCursorPos, BlockInput, GetAsyncKeyState.
//
// POSIX stand-in: input is routed on the stand-in desktop as Windows routes
// it: the cursor is clamped to the monitors; a button press hit-tests the Z
// order (skipping windows transparent to input) and then the smallest element
// under the point; keys and Unicode characters reach the focused element of
// the foreground window (typing edits its value, Ctrl+V pastes the
// clipboard's text, Enter invokes the default button). BlockInput is counted;
// while one process blocks input, SendInput of the others inserts nothing.
// The key state combines the keys synthetic input holds down with the keys a
// test holds (desktop_testing.h). Every event is written to the journal.
#pragma once

#include <cstdint>
#include <span>
#include <variant>

#include "common/result.h"
#include "platform/window.h"

namespace platform {

// MOUSEINPUT flags.
inline constexpr std::uint32_t kMouseMove = 0x0001;
inline constexpr std::uint32_t kMouseLeftDown = 0x0002;
inline constexpr std::uint32_t kMouseLeftUp = 0x0004;
inline constexpr std::uint32_t kMouseRightDown = 0x0008;
inline constexpr std::uint32_t kMouseRightUp = 0x0010;
inline constexpr std::uint32_t kMouseMiddleDown = 0x0020;
inline constexpr std::uint32_t kMouseMiddleUp = 0x0040;
inline constexpr std::uint32_t kMouseWheel = 0x0800;
inline constexpr std::int32_t kWheelDelta = 120;

// KEYBDINPUT flags.
inline constexpr std::uint32_t kKeyEventKeyUp = 0x0002;
inline constexpr std::uint32_t kKeyEventUnicode = 0x0004;

// Virtual-key codes the desktop uses by name.
inline constexpr std::uint16_t kVkBack = 0x08;
inline constexpr std::uint16_t kVkTab = 0x09;
inline constexpr std::uint16_t kVkReturn = 0x0D;
inline constexpr std::uint16_t kVkShift = 0x10;
inline constexpr std::uint16_t kVkControl = 0x11;
inline constexpr std::uint16_t kVkMenu = 0x12;  // Alt
inline constexpr std::uint16_t kVkEscape = 0x1B;
inline constexpr std::uint16_t kVkSpace = 0x20;
inline constexpr std::uint16_t kVkLeft = 0x25;
inline constexpr std::uint16_t kVkUp = 0x26;
inline constexpr std::uint16_t kVkRight = 0x27;
inline constexpr std::uint16_t kVkDown = 0x28;
inline constexpr std::uint16_t kVkDelete = 0x2E;
inline constexpr std::uint16_t kVkLWin = 0x5B;

// One mouse event (dx, dy, time and extra information always 0: the event
// happens at the cursor position).
struct MouseEvent {
  std::uint32_t flags = 0;
  std::int32_t mouse_data = 0;  // wheel: notches times kWheelDelta
};

// One keyboard event (time and extra information always 0).
struct KeyEvent {
  std::uint16_t vk = 0;
  std::uint16_t scan = 0;  // the UTF-16 unit for kKeyEventUnicode
  std::uint32_t flags = 0;
};

using InputEvent = std::variant<MouseEvent, KeyEvent>;

// What one SendInput call answered: the number of events inserted and the
// thread's last error right after the call.
struct SendInputResult {
  std::uint32_t inserted = 0;
  std::uint32_t last_error = 0;
};

// One SendInput call with the events in order; the system inserts them
// without interleaving other input.
SendInputResult send_input(std::span<const InputEvent> events);

// SetCursorPos / GetCursorPos; errors in the form of hresult.h.
common::Status set_cursor_pos(WinPoint screen);
common::Result<WinPoint> get_cursor_pos();

// BlockInput(TRUE/FALSE): the system's answer (callers ignore it).
bool block_input(bool block);

// GetAsyncKeyState: the most significant bit is set while the key is down.
std::int16_t get_async_key_state(std::int32_t vk);
inline bool is_key_down(std::int32_t vk) { return (get_async_key_state(vk) & 0x8000) != 0; }

}  // namespace platform
