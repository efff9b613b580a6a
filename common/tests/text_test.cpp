#include "common/text.h"

#include <gtest/gtest.h>

#include <limits>

namespace common {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpartOnce) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\x80" "b", "a" + kFffd + "b"},                       // stray continuation byte
      {"\xC3", kFffd},                                        // truncated at the end
      {"\xE2\x82" "x", kFffd + "x"},                          // truncated three-byte form: one replacement
      {"\xF0\x9F\x98", kFffd},                                // truncated four-byte form: one replacement
      {"\xC0\xAF", kFffd + kFffd},                            // overlong "/": two replacements
      {"\xE0\x80\xAF", kFffd + kFffd + kFffd},                // overlong three-byte form
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},                // encoded surrogate
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},    // beyond U+10FFFF
      {"\xF5\xFF", kFffd + kFffd},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << testing::PrintToString(c.in);
    EXPECT_TRUE(is_valid_utf8(utf8_lossy(c.in)));
  }
}

TEST(Utf8Utf16, RoundTripsEveryKindOfScalar) {
  const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF";  // A é € 😀 U+10FFFF
  std::u16string wide = utf8_to_utf16(text);
  EXPECT_EQ(wide, (std::u16string{u'A', 0x00E9, 0x20AC, 0xD83D, 0xDE00, 0xDBFF, 0xDFFF}));
  EXPECT_EQ(utf16_to_utf8(wide), text);
}

TEST(Utf8Utf16, InvalidInputBecomesReplacementCharacter) {
  EXPECT_EQ(utf8_to_utf16("a\xFF" "b"), (std::u16string{u'a', 0xFFFD, u'b'}));
  EXPECT_EQ(utf8_to_utf16("\xED\xA0\x80"), (std::u16string{0xFFFD, 0xFFFD, 0xFFFD}));
  // Unpaired surrogates: a lone high one, a lone low one, a high one at the end, two highs.
  EXPECT_EQ(utf16_to_utf8(std::u16string{u'x', 0xD800, u'y'}), "x" + kFffd + "y");
  EXPECT_EQ(utf16_to_utf8(std::u16string{0xDC00, u'y'}), kFffd + "y");
  EXPECT_EQ(utf16_to_utf8(std::u16string{u'x', 0xDBFF}), "x" + kFffd);
  EXPECT_EQ(utf16_to_utf8(std::u16string{0xD800, 0xD83D, 0xDE00}), kFffd + "\xF0\x9F\x98\x80");
}

TEST(Scalars, CountAndTakeByScalarNotByte) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  EXPECT_EQ(count_scalars(text), 5u);
  EXPECT_EQ(count_scalars(""), 0u);
  EXPECT_EQ(take_scalars(text, 0), "");
  EXPECT_EQ(take_scalars(text, 2), "a\xC3\xA9");
  EXPECT_EQ(take_scalars(text, 4), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(take_scalars(text, 5), text);
  EXPECT_EQ(take_scalars(text, 99), text);
}

TEST(Trim, RemovesEveryUnicodeWhiteSpaceCharacter) {
  const char32_t spaces[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005,
                             0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : spaces) {
    std::string ws;
    append_utf8(ws, c);
    EXPECT_TRUE(is_unicode_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
    EXPECT_EQ(trim(ws + "x y" + ws + ws), "x y") << std::hex << static_cast<std::uint32_t>(c);
    EXPECT_EQ(trim_start(ws + "x" + ws), "x" + ws) << std::hex << static_cast<std::uint32_t>(c);
    EXPECT_EQ(trim_end(ws + "x" + ws), ws + "x") << std::hex << static_cast<std::uint32_t>(c);
  }
}

TEST(Trim, KeepsLookAlikesThatAreNotWhiteSpace) {
  const char32_t others[] = {0x08, 0x1C, 0x1F, 0x200B, 0x2060, 0xFEFF, 0x180E};
  for (char32_t c : others) {
    std::string s;
    append_utf8(s, c);
    EXPECT_FALSE(is_unicode_white_space(c)) << std::hex << static_cast<std::uint32_t>(c);
    EXPECT_EQ(trim(s), s) << std::hex << static_cast<std::uint32_t>(c);
  }
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim(""), "");
  // A broken sequence at an end is not white space and stops the trim.
  EXPECT_EQ(trim(" \x85 "), "\x85");
  EXPECT_EQ(trim_end("a \xC2"), "a \xC2");
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower("ABC xyz \xC3\x89 [@]"), "abc xyz \xC3\x89 [@]");
  EXPECT_EQ(ascii_upper("abc XYZ \xC3\xA9 {`}"), "ABC XYZ \xC3\xA9 {`}");
  EXPECT_TRUE(equals_ignore_ascii_case("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(equals_ignore_ascii_case("\xC3\xA9", "\xC3\x89"));
  EXPECT_FALSE(equals_ignore_ascii_case("abc", "abcd"));
  EXPECT_FALSE(equals_ignore_ascii_case("@", "`"));  // one apart from 'A' and 'a', not letters
  EXPECT_TRUE(starts_with_ignore_ascii_case("Bearer xyz", "bEARER "));
  EXPECT_FALSE(starts_with_ignore_ascii_case("Bear", "bearer"));
  EXPECT_TRUE(ends_with_ignore_ascii_case("setup.MSI", ".msi"));
  EXPECT_FALSE(ends_with_ignore_ascii_case("msi", ".msi"));
  EXPECT_TRUE(ends_with_ignore_ascii_case("x", ""));
}

TEST(ParseUnsigned, AcceptsOnlyPlainDigitsInRange) {
  EXPECT_EQ(parse_u8("0"), 0);
  EXPECT_EQ(parse_u8("255"), 255);
  EXPECT_EQ(parse_u8("+7"), 7);
  EXPECT_EQ(parse_u8("000255"), 255);
  EXPECT_EQ(parse_u8("256"), std::nullopt);
  EXPECT_EQ(parse_u16("65535"), 65535);
  EXPECT_EQ(parse_u16("65536"), std::nullopt);
  EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
  EXPECT_EQ(parse_u32("4294967296"), std::nullopt);
  EXPECT_EQ(parse_u64("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parse_u64("18446744073709551616"), std::nullopt);
  EXPECT_EQ(parse_u64("99999999999999999999999"), std::nullopt);
  for (const char* bad : {"", "+", "-", "-0", "-1", "++1", " 1", "1 ", "1\n", "0x10", "1e3", "1.0", "1_000",
                          "\xD9\xA1" /* Arabic-Indic one */}) {
    EXPECT_EQ(parse_u32(bad), std::nullopt) << testing::PrintToString(bad);
    EXPECT_EQ(parse_u64(bad), std::nullopt) << testing::PrintToString(bad);
  }
}

TEST(ParseSigned, HandlesBothSignsAndTheExtremes) {
  EXPECT_EQ(parse_i32("-2147483648"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(parse_i32("2147483647"), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(parse_i32("+2147483647"), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(parse_i32("-2147483649"), std::nullopt);
  EXPECT_EQ(parse_i32("2147483648"), std::nullopt);
  EXPECT_EQ(parse_i64("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parse_i64("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(parse_i64("9223372036854775808"), std::nullopt);
  EXPECT_EQ(parse_i64("-9223372036854775809"), std::nullopt);
  EXPECT_EQ(parse_i64("-0"), 0);
  EXPECT_EQ(parse_i64("-017"), -17);
  for (const char* bad : {"", "+", "-", "-+1", "+-1", "--1", " -1", "-1 ", "\t5", "5x"}) {
    EXPECT_EQ(parse_i64(bad), std::nullopt) << testing::PrintToString(bad);
  }
}

}  // namespace
}  // namespace common
