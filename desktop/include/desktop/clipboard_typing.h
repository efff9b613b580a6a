// Typing text: pasted through the clipboard, whose text is saved and put
// back shortly after, or sent as Unicode key events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/synthetic_input.h"

namespace desktop {

// Types `text` into the foreground window by pasting it (ctrl+v on the input
// thread). The clipboard's earlier text is saved first and put back 600 ms
// later on a thread of its own, but only when the clipboard still holds the
// pasted text (a copy the user made meanwhile is kept); without an earlier
// text the clipboard is emptied instead, so the typed text never stays there.
// A paste waits until the previous paste's restore has run. When the clipboard
// cannot be written, the text is typed as Unicode key events. Reports nothing.
void type_via_clipboard(std::string_view text);

// Types `text` as Unicode key events (a down and an up event per UTF-16 unit)
// in one SendInput call on the input thread, never touching the clipboard.
// An empty text sends nothing.
void type_as_key_events(std::string_view text);

// The key events type_as_key_events sends.
std::vector<platform::InputEvent> unicode_key_events(std::string_view text);

// Puts the text on the clipboard as Unicode text; true when it is there.
bool set_clipboard_text(std::string_view text);

// Opens the clipboard without an owner window: up to 20 attempts, 10 ms after
// each failed one.
bool open_clipboard();

// The clipboard's Unicode text, read within its memory block up to the first
// 0 unit or the block's end; nothing when it holds none or cannot be opened.
std::optional<std::string> read_clipboard_text();

// Decodes a CF_UNICODETEXT memory block: UTF-16 units up to the first 0 unit
// or the end of the block (an odd last byte is ignored); unpaired surrogates
// become U+FFFD.
std::string clipboard_block_text(const std::vector<std::uint8_t>& block);

// Blocks until the restore of the last paste has run (tests and shutdown).
void wait_for_clipboard_restore();

}  // namespace desktop
