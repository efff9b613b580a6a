#include "common/hex.h"

#include <gtest/gtest.h>

#include <cctype>

namespace common {
namespace {

std::string decode_error(std::string_view text) {
  auto r = hex_decode(text);
  return r ? std::string("(decoded)") : r.error().text;
}

TEST(HexEncode, LowerCaseTwoDigitsPerByteWithLeadingZeros) {
  const std::uint8_t bytes[] = {0x00, 0x0a, 0xab, 0xff, 0x10};
  EXPECT_EQ(hex_encode(bytes), "000aabff10");
  EXPECT_EQ(hex_encode(std::string_view("\x01\xfe", 2)), "01fe");
  EXPECT_EQ(hex_encode(std::string_view()), "");
}

TEST(HexDecode, AcceptsEitherCaseAndRoundTripsEveryByte) {
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  std::string text = hex_encode(all);
  auto lower = hex_decode(text);
  ASSERT_TRUE(lower);
  EXPECT_EQ(*lower, all);
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto upper = hex_decode(text);
  ASSERT_TRUE(upper);
  EXPECT_EQ(*upper, all);
  auto mixed = hex_decode("aBcD");
  ASSERT_TRUE(mixed);
  EXPECT_EQ(*mixed, (std::vector<std::uint8_t>{0xab, 0xcd}));
  auto empty = hex_decode("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(HexDecode, OddLengthIsReportedBeforeAnyBadCharacter) {
  EXPECT_EQ(decode_error(std::string(63, 'a')), "Odd number of digits");
  EXPECT_EQ(decode_error("xyz"), "Odd number of digits");
  EXPECT_EQ(decode_error("0"), "Odd number of digits");
}

TEST(HexDecode, NamesTheFirstBadCharacterAndItsPosition) {
  std::string key(64, '0');
  key[10] = 'g';
  key[20] = 'z';
  EXPECT_EQ(decode_error(key), "Invalid character 'g' at position 10");
  // Either digit of a pair can be the bad one.
  EXPECT_EQ(decode_error("0g"), "Invalid character 'g' at position 1");
  EXPECT_EQ(decode_error("g0"), "Invalid character 'g' at position 0");
  EXPECT_EQ(decode_error("00 1"), "Invalid character ' ' at position 2");
  EXPECT_EQ(decode_error("0x12"), "Invalid character 'x' at position 1");
}

TEST(HexDecode, EscapesControlsQuotesAndBackslashes) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"0\t", R"('\t')"},
      {"0\r", R"('\r')"},
      {"0\n", R"('\n')"},
      {"0'", R"('\'')"},
      {"0\\", R"('\\')"},
      {"0\"", R"('"')"},
      {"0\x1b", R"('\u{1b}')"},
      {std::string("0\0", 2), R"('\u{0}')"},
      {"0\x7f", R"('\u{7f}')"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_error(c.text), "Invalid character " + c.shown + " at position 1")
        << testing::PrintToString(c.text);
  }
}

TEST(HexDecode, ShowsANonAsciiCharacterWhole) {
  // "é" takes two bytes, so the text has an even length; the position is the
  // character's own, which equals its byte offset since only digits precede it.
  EXPECT_EQ(decode_error("ab\xC3\xA9"), "Invalid character '\xC3\xA9' at position 2");
  EXPECT_EQ(decode_error("a\xE2\x82\xAC"), "Invalid character '\xE2\x82\xAC' at position 1");
  // C1 control U+0085 is escaped like the C0 ones.
  EXPECT_EQ(decode_error("00\xC2\x85"), R"(Invalid character '\u{85}' at position 2)");
  // A byte that starts no valid sequence shows as the replacement character.
  EXPECT_EQ(decode_error("\xFF" "0"), "Invalid character '\xEF\xBF\xBD' at position 0");
}

TEST(HexDigit, RecognisesExactlyTheTwentyTwoDigits) {
  int count = 0;
  for (int c = 0; c < 256; ++c) count += is_hex_digit(static_cast<char>(c)) ? 1 : 0;
  EXPECT_EQ(count, 22);
  EXPECT_TRUE(is_hex_digit('F'));
  EXPECT_FALSE(is_hex_digit('G'));
  EXPECT_FALSE(is_hex_digit('/'));
  EXPECT_FALSE(is_hex_digit(':'));
  EXPECT_FALSE(is_hex_digit('@'));
  EXPECT_FALSE(is_hex_digit('`'));
  EXPECT_EQ(hex_digit_value('0'), 0);
  EXPECT_EQ(hex_digit_value('9'), 9);
  EXPECT_EQ(hex_digit_value('a'), 10);
  EXPECT_EQ(hex_digit_value('F'), 15);
  EXPECT_EQ(hex_digit_value('g'), -1);
}

}  // namespace
}  // namespace common
