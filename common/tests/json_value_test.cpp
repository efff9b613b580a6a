#include <limits>

#include <gtest/gtest.h>

#include "common/json.h"

namespace common::json {
namespace {

TEST(JsonValue, SignedIntegersAreKeptByTheirSign) {
  EXPECT_EQ(Value(std::int64_t{5}).kind(), Kind::UInt);
  EXPECT_EQ(Value(0).kind(), Kind::UInt);
  EXPECT_EQ(Value(-5).kind(), Kind::NegInt);
  EXPECT_EQ(Value(std::int64_t{5}), Value(std::uint64_t{5}));
}

TEST(JsonValue, TypedViews) {
  const std::uint64_t big = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(Value(big).as_u64(), big);
  EXPECT_EQ(Value(big).as_i64(), std::nullopt);
  EXPECT_EQ(Value(-3).as_u64(), std::nullopt);
  EXPECT_EQ(Value(-3).as_i64(), -3);
  EXPECT_EQ(Value(7).as_i64(), 7);
  EXPECT_EQ(Value(1.5).as_i64(), std::nullopt);
  EXPECT_EQ(Value(1.5).as_f64(), 1.5);
  EXPECT_EQ(Value(-3).as_f64(), -3.0);
  EXPECT_EQ(Value("3").as_f64(), std::nullopt);
  EXPECT_EQ(Value().as_string(), nullptr);
  EXPECT_TRUE(Value().is_null());
  EXPECT_TRUE(Value(2).is_integer());
  EXPECT_FALSE(Value(2.0).is_integer());
}

TEST(JsonValue, FindLooksUpMembersOfObjectsOnly) {
  const Value v(Object{{"a", Value(1)}, {"b", Value()}});
  ASSERT_NE(v.find("a"), nullptr);
  EXPECT_EQ(*v.find("a"), Value(1));
  ASSERT_NE(v.find("b"), nullptr);
  EXPECT_TRUE(v.find("b")->is_null());
  EXPECT_EQ(v.find("c"), nullptr);
  EXPECT_EQ(Value(Array{Value("a")}).find("a"), nullptr);
  EXPECT_EQ(Value("a").find("a"), nullptr);
}

}  // namespace
}  // namespace common::json
