#include <array>
#include <optional>

#include "desktop/input_thread.h"
#include "desktop/key_chord.h"
#include "desktop/pointer_input.h"
#include "pause.h"
#include "platform/synthetic_input.h"

namespace desktop {
namespace {

void send_key(std::uint16_t vk, bool up) {
  std::array<platform::InputEvent, 1> event{platform::KeyEvent{vk, 0, up ? platform::kKeyEventKeyUp : 0u}};
  (void)platform::send_input(event);
  pause_for(std::chrono::milliseconds(12));
}

}  // namespace

void press_chord(const KeyChord& chord) {
  std::optional<InputBlock> block;
  if (chord.block) block.emplace();
  for (std::uint16_t vk : chord.modifiers) send_key(vk, false);
  if (chord.key) {
    send_key(*chord.key, false);
    send_key(*chord.key, true);
  }
  for (auto it = chord.modifiers.rbegin(); it != chord.modifiers.rend(); ++it) send_key(*it, true);
}

void send_key_chord(std::string_view text) {
  KeyChord chord = parse_key_chord(text);
  chord.block = true;
  run_on_input_thread([chord] { press_chord(chord); });
}

}  // namespace desktop
