#include "desktop/clipboard_typing.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/text.h"
#include "desktop/input_thread.h"
#include "desktop/key_chord.h"
#include "desktop/pointer_input.h"
#include "pause.h"
#include "platform/clipboard.h"

namespace desktop {
namespace {

using std::chrono::milliseconds;

// One paste at a time: a paste waits until the restore of the one before has
// run, so that it never saves the previous paste's text as the user's.
struct PasteSerial {
  std::mutex mutex;
  std::condition_variable restored;
  bool restore_pending = false;
};
PasteSerial& paste_serial() {
  static auto* serial = new PasteSerial;  // restore threads may outlive static destruction
  return *serial;
}

std::vector<std::uint8_t> unicode_block(std::string_view text) {
  std::u16string units = common::utf8_to_utf16(text);
  units.push_back(u'\0');
  std::vector<std::uint8_t> bytes(units.size() * 2);
  std::memcpy(bytes.data(), units.data(), bytes.size());
  return bytes;
}

// Writes the block as the clipboard's Unicode text; the clipboard must be open.
bool put_on_open_clipboard(const std::vector<std::uint8_t>& bytes) {
  common::Result<platform::GlobalMemory> block = platform::global_alloc(bytes.size());
  if (!block.ok()) return false;
  if (!platform::global_write(*block, bytes)) return false;
  (void)platform::empty_clipboard();
  return platform::set_clipboard_data(platform::kCfUnicodeText, *block);
}

// Puts the saved text back (or empties the clipboard) unless the clipboard
// changed since the paste put its text there.
void restore_clipboard_later(std::optional<std::string> saved, std::uint32_t pasted_sequence) {
  pause_for(milliseconds(600));
  if (open_clipboard()) {
    if (platform::clipboard_sequence_number() == pasted_sequence) {
      if (saved) {
        (void)put_on_open_clipboard(unicode_block(*saved));
      } else {
        (void)platform::empty_clipboard();
      }
    }
    (void)platform::close_clipboard();
  }
  PasteSerial& serial = paste_serial();
  std::lock_guard lock(serial.mutex);
  serial.restore_pending = false;
  serial.restored.notify_all();
}

}  // namespace

std::string clipboard_block_text(const std::vector<std::uint8_t>& block) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < block.size(); i += 2) {
    char16_t unit = static_cast<char16_t>(block[i] | (block[i + 1] << 8));
    if (unit == 0) break;
    units.push_back(unit);
  }
  return common::utf16_to_utf8(units);
}

bool open_clipboard() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (platform::open_clipboard()) return true;
    pause_for(milliseconds(10));
  }
  return false;
}

std::optional<std::string> read_clipboard_text() {
  if (!open_clipboard()) return std::nullopt;
  std::optional<std::string> text;
  if (platform::is_clipboard_format_available(platform::kCfUnicodeText)) {
    if (auto block = platform::get_clipboard_data(platform::kCfUnicodeText)) text = clipboard_block_text(*block);
  }
  (void)platform::close_clipboard();
  return text;
}

bool set_clipboard_text(std::string_view text) {
  std::vector<std::uint8_t> bytes = unicode_block(text);
  common::Result<platform::GlobalMemory> block = platform::global_alloc(bytes.size());
  if (!block.ok()) return false;
  if (!platform::global_write(*block, bytes)) return false;
  if (!open_clipboard()) return false;
  (void)platform::empty_clipboard();
  bool set = platform::set_clipboard_data(platform::kCfUnicodeText, *block);
  (void)platform::close_clipboard();
  return set;
}

std::vector<platform::InputEvent> unicode_key_events(std::string_view text) {
  std::vector<platform::InputEvent> events;
  for (char16_t unit : common::utf8_to_utf16(text)) {
    events.push_back(platform::KeyEvent{0, static_cast<std::uint16_t>(unit), platform::kKeyEventUnicode});
    events.push_back(
        platform::KeyEvent{0, static_cast<std::uint16_t>(unit), platform::kKeyEventUnicode | platform::kKeyEventKeyUp});
  }
  return events;
}

void type_as_key_events(std::string_view text) {
  std::vector<platform::InputEvent> events = unicode_key_events(text);
  if (events.empty()) return;
  run_on_input_thread([events = std::move(events)] { input_routines::send_raw_inputs(events); });
}

void type_via_clipboard(std::string_view text) {
  PasteSerial& serial = paste_serial();
  std::unique_lock lock(serial.mutex);
  serial.restored.wait(lock, [&] { return !serial.restore_pending; });

  std::optional<std::string> saved = read_clipboard_text();
  if (!set_clipboard_text(text)) {
    lock.unlock();
    type_as_key_events(text);
    return;
  }
  std::uint32_t pasted_sequence = platform::clipboard_sequence_number();
  serial.restore_pending = true;
  lock.unlock();

  try {
    send_key_chord("ctrl+v");
  } catch (...) {
    std::thread(restore_clipboard_later, std::move(saved), pasted_sequence).detach();
    throw;
  }
  try {
    std::thread(restore_clipboard_later, std::move(saved), pasted_sequence).detach();
  } catch (...) {
    std::lock_guard relock(serial.mutex);
    serial.restore_pending = false;
    serial.restored.notify_all();
    throw;
  }
}

void wait_for_clipboard_restore() {
  PasteSerial& serial = paste_serial();
  std::unique_lock lock(serial.mutex);
  serial.restored.wait(lock, [&] { return !serial.restore_pending; });
}

}  // namespace desktop
