#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"

namespace common::json {
namespace {

TEST(JsonDescribe, FoundValues) {
  const std::pair<Value, const char*> cases[] = {
      {Value(), "null"},
      {Value(true), "boolean `true`"},
      {Value(false), "boolean `false`"},
      {Value(-3), "integer `-3`"},
      {Value(0), "integer `0`"},
      {Value(std::numeric_limits<std::uint64_t>::max()), "integer `18446744073709551615`"},
      {Value(std::numeric_limits<std::int64_t>::min()), "integer `-9223372036854775808`"},
      {Value(1.0), "floating point `1.0`"},
      {Value(-0.0), "floating point `-0.0`"},
      {Value(1.5), "floating point `1.5`"},
      {Value(0.1), "floating point `0.1`"},
      {Value(1e-7), "floating point `0.0000001`"},
      {Value(1e20), "floating point `100000000000000000000.0`"},
      {Value(18446744073709551616.0), "floating point `18446744073709551616.0`"},
      {Value(""), "string \"\""},
      {Value("a\"b\\c\nd\x01/\xc3\xa9"), "string \"a\\\"b\\\\c\\nd\\u0001/\xc3\xa9\""},
      {Value(Array{}), "sequence"},
      {Value(Object{{"a", Value(1)}}), "map"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(describe(v), want);
}

TEST(JsonDescribe, DescribesParsedNumbersAsWritten) {
  EXPECT_EQ(describe(*parse("18446744073709551616")), "floating point `18446744073709551616.0`");
  EXPECT_EQ(describe(*parse("-0")), "floating point `-0.0`");
  EXPECT_EQ(describe(*parse("2e3")), "floating point `2000.0`");
  EXPECT_EQ(describe(*parse("-9223372036854775808")), "integer `-9223372036854775808`");
}

TEST(JsonDescribe, ErrorTemplates) {
  EXPECT_EQ(missing_field("op_id"), "missing field `op_id`");
  EXPECT_EQ(duplicate_field("verb"), "duplicate field `verb`");
  EXPECT_EQ(unknown_field("x", "`a` or `b`"), "unknown field `x`, expected `a` or `b`");
  EXPECT_EQ(unknown_variant("Act", "one of `a`, `b`, `c`"), "unknown variant `Act`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(invalid_type(describe(Value(1)), "a string"), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(invalid_value(describe(Value(-1)), "u64"), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(invalid_length(2, "struct CuAct with 6 elements"), "invalid length 2, expected struct CuAct with 6 elements");
}

TEST(JsonDescribe, ExpectedNames) {
  const std::pair<std::vector<std::string_view>, const char*> cases[] = {
      {{}, "there are no variants"},
      {{"start"}, "`start`"},
      {{"start", "stop"}, "`start` or `stop`"},
      {{"safe", "elevated", "destructive"}, "one of `safe`, `elevated`, `destructive`"},
  };
  for (const auto& [names, want] : cases) EXPECT_EQ(expected_names(names), want);
}

}  // namespace
}  // namespace common::json
