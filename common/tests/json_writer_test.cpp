#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"

namespace common::json {
namespace {

TEST(JsonWriter, EscapesByTheOneRule) {
  std::string all;
  for (int c = 0; c < 0x80; ++c) all += static_cast<char>(c);
  std::string want = "\"";
  want += R"(\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000b\f\r\u000e\u000f)";
  want += R"(\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017\u0018\u0019\u001a\u001b\u001c\u001d\u001e\u001f)";
  want += R"( !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~)";
  want += "\x7f\"";
  EXPECT_EQ(json::quoted(all), want);

  // Bytes beyond ASCII are copied as they are, well-formed or not.
  EXPECT_EQ(json::quoted("\xc3\xa9\xf0\x9f\x98\x80\xff"), "\"\xc3\xa9\xf0\x9f\x98\x80\xff\"");
  EXPECT_EQ(json::quoted(""), "\"\"");

  std::string out = "x";
  append_quoted(out, "C:\\dir\\a\"b");
  EXPECT_EQ(out, R"(x"C:\\dir\\a\"b")");
}

// Long plain stretches are skipped by the word; every byte that needs an
// escape, at any place within a word and next to bytes from 0x80 up, is still
// found.
TEST(JsonWriter, EscapesInLongTextsAtEveryPlaceInAWord) {
  const std::pair<char, std::string> specials[] = {
      {'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\x01', "\\u0001"}, {'\x1f', "\\u001f"}};
  for (const auto& [special, escaped] : specials) {
    for (std::size_t at = 0; at < 24; ++at) {
      std::string text(24, 'a');
      text[(at + 5) % 24] = '\xe9';
      text[at] = special;
      std::string want = "\"";
      for (char c : text) want += c == special ? escaped : std::string(1, c);
      want += '"';
      EXPECT_EQ(json::quoted(text), want) << int(special) << " at " << at;
    }
  }
}

TEST(JsonWriter, ScalarForms) {
  const std::pair<Value, const char*> cases[] = {
      {Value(), "null"},
      {Value(true), "true"},
      {Value(false), "false"},
      {Value(0), "0"},
      {Value(-3), "-3"},
      {Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Value(1.0), "1.0"},
      {Value(-0.0), "-0.0"},
      {Value(0.1), "0.1"},
      {Value(2.5), "2.5"},
      {Value(123456789.0), "123456789.0"},
      {Value(1e20), "1e+20"},
      {Value(1e-7), "1e-07"},
      {Value(18446744073709551616.0), "18446744073709551616.0"},
      {Value(std::numeric_limits<double>::infinity()), "null"},
      {Value(std::nan("")), "null"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(write(v), want);
}

TEST(JsonWriter, ObjectsAreWrittenInByteOrderOfTheirKeys) {
  Object o;
  o["b"] = Value(Array{Value(1), Value("x"), Value(Object{})});
  o["\xc3\xa9"] = Value(true);
  o["a"] = Value();
  o["Z"] = Value(Object{{"y", Value(2)}, {"x", Value(1)}});
  o[""] = Value(0.5);
  EXPECT_EQ(write(Value(o)), R"({"":0.5,"Z":{"x":1,"y":2},"a":null,"b":[1,"x",{}],)"
                             "\"\xc3\xa9\":true}");
}

TEST(JsonWriter, ParsedTextsComeBackCompactAndEqual) {
  const std::pair<const char*, const char*> cases[] = {
      {R"( { "b" : [1, 2.50, -0, 1E2, -7], "a" : "\u00e9\/\u0001\u007f" } )",
       "{\"a\":\"\xc3\xa9/\\u0001\x7f\",\"b\":[1,2.5,-0.0,100.0,-7]}"},
      {R"({"a":1,"a":{"c":[],"b":null}})", R"({"a":{"b":null,"c":[]}})"},
      {R"("\ud83d\ude00 \"q\" \\")", "\"\xf0\x9f\x98\x80 \\\"q\\\" \\\\\""},
      {"[5e-324,1.7976931348623157e308,18446744073709551616]",
       "[5e-324,1.7976931348623157e+308,18446744073709551616.0]"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    auto v = parse(text);
    ASSERT_TRUE(v.ok()) << v.error().text;
    const std::string written = write(*v);
    EXPECT_EQ(written, want);
    auto again = parse(written);
    ASSERT_TRUE(again.ok()) << again.error().text;
    EXPECT_EQ(*again, *v);
    EXPECT_EQ(write(*again), written);
  }
}

TEST(JsonWriter, FloatsReadBackAsTheSameFloats) {
  for (double d : {1.0, -2.0, 0.1, 1.0 / 3, 1e300, 4.9e-324, 9007199254740993.0, 1e16, -0.0}) {
    SCOPED_TRACE(d);
    auto v = parse(write(Value(d)));
    ASSERT_TRUE(v.ok());
    ASSERT_EQ(v->kind(), Kind::Float);
    EXPECT_EQ(std::get<double>(v->data), d);
    EXPECT_EQ(std::signbit(std::get<double>(v->data)), std::signbit(d));
  }
}

}  // namespace
}  // namespace common::json
