#include <array>
#include <string>
#include <utility>

#include "common/text.h"
#include "desktop/key_chord.h"

namespace desktop {
namespace {

constexpr std::uint16_t kVkControl = 0x11;
constexpr std::uint16_t kVkShift = 0x10;
constexpr std::uint16_t kVkMenu = 0x12;
constexpr std::uint16_t kVkLeftWin = 0x5B;

std::optional<std::uint16_t> modifier_code(std::string_view piece) {
  if (piece == "ctrl" || piece == "control") return kVkControl;
  if (piece == "shift") return kVkShift;
  if (piece == "alt") return kVkMenu;
  if (piece == "meta" || piece == "win") return kVkLeftWin;
  return std::nullopt;
}

constexpr std::array<std::pair<std::string_view, std::uint16_t>, 33> kNamedKeys{{
    {"enter", 0x0D},    {"return", 0x0D}, {"tab", 0x09},      {"esc", 0x1B},   {"escape", 0x1B},
    {"space", 0x20},    {"backspace", 0x08}, {"delete", 0x2E}, {"del", 0x2E},   {"insert", 0x2D},
    {"ins", 0x2D},      {"up", 0x26},     {"down", 0x28},     {"left", 0x25},  {"right", 0x27},
    {"home", 0x24},     {"end", 0x23},    {"pageup", 0x21},   {"pgup", 0x21},  {"pagedown", 0x22},
    {"pgdn", 0x22},     {"f1", 0x70},     {"f2", 0x71},       {"f3", 0x72},    {"f4", 0x73},
    {"f5", 0x74},       {"f6", 0x75},     {"f7", 0x76},       {"f8", 0x77},    {"f9", 0x78},
    {"f10", 0x79},      {"f11", 0x7A},    {"f12", 0x7B},
}};

// The US-layout keys that type these characters unshifted (VK_OEM_*).
constexpr std::array<std::pair<char, std::uint16_t>, 11> kPunctuationKeys{{
    {';', 0xBA}, {'=', 0xBB}, {',', 0xBC}, {'-', 0xBD}, {'.', 0xBE}, {'/', 0xBF},
    {'`', 0xC0}, {'[', 0xDB}, {'\\', 0xDC}, {']', 0xDD}, {'\'', 0xDE},
}};

}  // namespace

std::optional<std::uint16_t> key_name_code(std::string_view piece) {
  for (const auto& [name, code] : kNamedKeys) {
    if (piece == name) return code;
  }
  if (piece.size() == 1) {
    char c = piece[0];
    if (c >= 'a' && c <= 'z') return static_cast<std::uint16_t>(c - 'a' + 'A');
    if (c >= '0' && c <= '9') return static_cast<std::uint16_t>(c);
    for (const auto& [mark, code] : kPunctuationKeys) {
      if (c == mark) return code;
    }
  }
  return std::nullopt;
}

KeyChord parse_key_chord(std::string_view text) {
  KeyChord chord;
  std::size_t start = 0;
  while (true) {
    std::size_t plus = text.find('+', start);
    std::string_view raw = text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    std::string piece = common::ascii_lower(common::trim(raw));
    if (std::optional<std::uint16_t> modifier = modifier_code(piece)) {
      chord.modifiers.push_back(*modifier);
    } else {
      chord.key = key_name_code(piece);
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  return chord;
}

}  // namespace desktop
