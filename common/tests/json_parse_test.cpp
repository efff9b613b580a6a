#include <cmath>
#include <limits>
#include <span>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"

namespace common::json {
namespace {

struct ValueCase {
  std::string text;
  Value want;
};

TEST(JsonParse, ReadsValues) {
  Object two_keys{{"a", Value(2)}, {"b", Value(1)}};
  const ValueCase cases[] = {
      {"null", Value()},
      {"true", Value(true)},
      {"false", Value(false)},
      {" \t\r\n 7 \r\n", Value(7)},
      {"0", Value(std::uint64_t{0})},
      {"-1", Value(-1)},
      {"18446744073709551615", Value(std::numeric_limits<std::uint64_t>::max())},
      {"-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min())},
      {"18446744073709551616", Value(18446744073709551616.0)},
      {"-9223372036854775809", Value(-9223372036854775809.0)},
      {"1.0", Value(1.0)},
      {"1e3", Value(1000.0)},
      {"1E+2", Value(100.0)},
      {"2.5e-1", Value(0.25)},
      {"0.1", Value(0.1)},
      {"1.7976931348623157e308", Value(std::numeric_limits<double>::max())},
      {"5e-324", Value(std::numeric_limits<double>::denorm_min())},
      {"2.2250738585072014e-308", Value(std::numeric_limits<double>::min())},
      {"1e-400", Value(0.0)},
      {"\"\"", Value("")},
      {R"("a\"b\\c\/d\b\f\n\r\t")", Value("a\"b\\c/d\b\f\n\r\t")},
      {R"("\u00e9\u00C9\u0000x")", Value(std::string("\xc3\xa9\xc3\x89\0x", 6))},
      {R"("\ud83d\ude00")", Value("\xf0\x9f\x98\x80")},
      {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f/\"", Value("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f/")},
      {"[]", Value(Array{})},
      {"{}", Value(Object{})},
      {"[1,[2,{}],[]]", Value(Array{Value(1), Value(Array{Value(2), Value(Object{})}), Value(Array{})})},
      {R"({"b":1,"a":2})", Value(two_keys)},
      {R"({"a":1,"b":1,"a":2})", Value(two_keys)},
      {R"( { "a" : [ true , null ] } )", Value(Object{{"a", Value(Array{Value(true), Value()})}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse(c.text);
    ASSERT_TRUE(v.ok()) << v.error().text;
    EXPECT_EQ(*v, c.want);
    EXPECT_EQ(v->kind(), c.want.kind());
  }
}

TEST(JsonParse, NumberKinds) {
  EXPECT_EQ(parse("5")->kind(), Kind::UInt);
  EXPECT_EQ(parse("-5")->kind(), Kind::NegInt);
  EXPECT_EQ(parse("5.0")->kind(), Kind::Float);
  EXPECT_EQ(parse("5e0")->kind(), Kind::Float);
  // -0 is a float and keeps its sign, also when it comes from an underflow.
  for (const char* text : {"-0", "-0.0", "-1e-400"}) {
    SCOPED_TRACE(text);
    auto v = parse(text);
    ASSERT_TRUE(v.ok());
    ASSERT_EQ(v->kind(), Kind::Float);
    EXPECT_TRUE(std::signbit(*v->as_f64()));
  }
}

struct ErrorCase {
  std::string text;
  std::string want;
};

void expect_errors(std::span<const ErrorCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse(c.text);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().text, c.want);
  }
}

TEST(JsonParse, SyntaxErrorsCarryTheirPosition) {
  const ErrorCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"]", "expected value at line 1 column 1"},
      {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[,1]", "expected value at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {R"({"a":1,2:3})", "key must be a string at line 1 column 8"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulL", "expected ident at line 1 column 4"},
      {"tru e", "expected ident at line 1 column 4"},
      {"fals", "EOF while parsing a value at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-x", "invalid number at line 1 column 2"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e309", "number out of range at line 1 column 5"},
      {"-1e309", "number out of range at line 1 column 6"},
      {"[1e99999999999999999999]", "number out of range at line 1 column 23"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[1]x", "trailing characters at line 1 column 4"},
      {"{} {}", "trailing characters at line 1 column 4"},
      {"1x", "trailing characters at line 1 column 2"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12g4")", "invalid escape at line 1 column 6"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {R"("\)", "EOF while parsing a string at line 1 column 2"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800x")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\ud800)", "EOF while parsing a string at line 1 column 7"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {std::string("\"a\0b\"", 5), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 2"},  // overlong "/"
      {"\"\xc3\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 3"},  // encoded surrogate
      {"\"\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 3"},  // beyond U+10FFFF
      {"\"ab\x80\"", "invalid unicode code point at line 1 column 4"},
      {"\"\xe2\x82", "EOF while parsing a string at line 1 column 3"},
  };
  expect_errors(cases);
}

TEST(JsonParse, LinesAndColumnsCountFromOne) {
  const ErrorCase cases[] = {
      {"[\n  1,\n  x\n]", "expected value at line 3 column 3"},
      {"\n\n\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 3 column 3"},
      // A line feed is a column of the line it ends.
      {"[1,\n", "EOF while parsing a value at line 1 column 4"},
      {"[1,\n  ", "EOF while parsing a value at line 2 column 2"},
      {"{}\r\n\r\n x", "trailing characters at line 3 column 2"},
  };
  expect_errors(cases);
}

std::string nested_arrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

std::string nested_objects(int levels) {
  std::string s;
  for (int i = 0; i < levels; ++i) s += R"({"a":)";
  s += "null";
  s += std::string(levels, '}');
  return s;
}

TEST(JsonParse, NestingStopsAtTheHundredTwentyEighthLevel) {
  EXPECT_TRUE(parse(nested_arrays(127)).ok());
  EXPECT_TRUE(parse(nested_objects(127)).ok());

  auto arrays = parse(nested_arrays(128));
  ASSERT_FALSE(arrays.ok());
  EXPECT_EQ(arrays.error().text, "recursion limit exceeded at line 1 column 128");

  auto objects = parse(nested_objects(128));
  ASSERT_FALSE(objects.ok());
  EXPECT_EQ(objects.error().text, "recursion limit exceeded at line 1 column 636");

  // Siblings do not add up: only the nesting counts.
  std::string wide = "[" + nested_arrays(126);
  for (int i = 0; i < 50; ++i) wide += "," + nested_arrays(126);
  wide += "]";
  EXPECT_TRUE(parse(wide).ok());
}

TEST(JsonParse, VeryDeepTextFailsWithoutExhaustingTheStack) {
  for (const std::string& text : {std::string(1 << 20, '['), nested_arrays(200000)}) {
    auto v = parse(text);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().text, "recursion limit exceeded at line 1 column 128");
  }
}

}  // namespace
}  // namespace common::json
