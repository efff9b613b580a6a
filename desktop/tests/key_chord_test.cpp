#include <gtest/gtest.h>

#include "desktop/key_chord.h"

namespace desktop {
namespace {

TEST(KeyChordParse, Table) {
  struct Case {
    const char* text;
    KeyChord want;
  } cases[] = {
      {"ctrl+v", {{0x11}, 0x56, false}},
      {"CTRL + Shift + T", {{0x11, 0x10}, 0x54, false}},
      {"Ctrl+Ctrl+a", {{0x11, 0x11}, 0x41, false}},
      {"ctrl+", {{0x11}, std::nullopt, false}},
      {"ctrl+c+zz", {{0x11}, std::nullopt, false}},
      {"f13", {{}, std::nullopt, false}},
      {"alt+f4", {{0x12}, 0x73, false}},
      {"F12", {{}, 0x7B, false}},
      {"win+r", {{0x5B}, 0x52, false}},
      {"meta+control+del", {{0x5B, 0x11}, 0x2E, false}},
      {"enter", {{}, 0x0D, false}},
      {"\xE2\x80\x83Return\xC2\xA0", {{}, 0x0D, false}},
      {"shift+7", {{0x10}, 0x37, false}},
      {"pgdn+pgup", {{}, 0x21, false}},
      {"", {{}, std::nullopt, false}},
      {"ctrl+.", {{0x11}, 0xBE, false}},
      {"ctrl+,", {{0x11}, 0xBC, false}},
      {"ctrl+;", {{0x11}, 0xBA, false}},
      {"=", {{}, 0xBB, false}},
      {"-", {{}, 0xBD, false}},
      {"/", {{}, 0xBF, false}},
      {"`", {{}, 0xC0, false}},
      {"[", {{}, 0xDB, false}},
      {"\\", {{}, 0xDC, false}},
      {"]", {{}, 0xDD, false}},
      {"'", {{}, 0xDE, false}},
      {"ctrl+!", {{0x11}, std::nullopt, false}},
      {"ctrl+\xC3\xA9", {{0x11}, std::nullopt, false}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_key_chord(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace desktop
