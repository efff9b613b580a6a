// Key chords such as "ctrl+shift+t": the record, its parser, and pressing it
// on the input thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace desktop {

struct KeyChord {
  std::vector<std::uint16_t> modifiers;  // virtual keys, in the order named, duplicates kept
  std::optional<std::uint16_t> key;      // absent when only modifiers were named or the last key name was unknown
  bool block = false;                    // hold the user's input off while the chord is pressed
  friend bool operator==(const KeyChord&, const KeyChord&) = default;
};

// Splits at every '+' (empty pieces kept), trims each piece and folds its ASCII
// letters to lower case. Modifier names append; any other piece sets the key,
// or clears it when the piece names no key. A single punctuation mark names the
// key that types it on the US layout. Never fails. `block` is left false.
KeyChord parse_key_chord(std::string_view text);

// The virtual key a piece names as a main key (not a modifier), if any.
std::optional<std::uint16_t> key_name_code(std::string_view piece);

}  // namespace desktop

namespace desktop {

// On the input thread (run_on_input_thread): block when asked; each modifier
// down, the key down and up, the modifiers up in reverse order, each event
// its own SendInput call followed by a 12 ms pause; unblock.
void press_chord(const KeyChord& chord);

// Parses on the calling thread and presses the chord, input blocked, on the
// input thread; waits until it has been pressed.
void send_key_chord(std::string_view text);

}  // namespace desktop
