#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/json.h"

namespace common::json {
namespace {

TEST(JsonReader, PeekNamesTheNextValueWithoutReadingIt) {
  const std::pair<const char*, Reader::Next> cases[] = {
      {" null", Reader::Next::Null},   {"true", Reader::Next::Bool},     {"false", Reader::Next::Bool},
      {"-1", Reader::Next::Number},    {"0", Reader::Next::Number},      {"\"s\"", Reader::Next::String},
      {"\n[", Reader::Next::Array},    {"{", Reader::Next::Object},      {"  ", Reader::Next::End},
      {"}", Reader::Next::Other},      {"x", Reader::Next::Other},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    Reader r(text);
    EXPECT_EQ(r.peek(), want);
    EXPECT_EQ(r.peek(), want);
  }
}

TEST(JsonReader, SeesMembersInDocumentOrderWithRepeats) {
  Reader r(R"({"b":1, "a":[true,null], "b":"x", "c":{"d":[]}})");
  ASSERT_TRUE(r.begin_object().ok());
  std::vector<std::pair<std::string, Value>> seen;
  for (;;) {
    auto key = r.next_key();
    ASSERT_TRUE(key.ok()) << key.error().text;
    if (!key->has_value()) break;
    auto v = r.read_value();
    ASSERT_TRUE(v.ok()) << v.error().text;
    seen.emplace_back(**key, *v);
  }
  ASSERT_TRUE(r.finish().ok());
  const std::vector<std::pair<std::string, Value>> want = {
      {"b", Value(1)},
      {"a", Value(Array{Value(true), Value()})},
      {"b", Value("x")},
      {"c", Value(Object{{"d", Value(Array{})}})},
  };
  EXPECT_EQ(seen, want);
}

TEST(JsonReader, WalksArraysElementByElement) {
  Reader r(R"([ "a" , [1] , {} ])");
  ASSERT_TRUE(r.begin_array().ok());
  std::vector<Value> seen;
  for (;;) {
    auto more = r.has_next_element();
    ASSERT_TRUE(more.ok()) << more.error().text;
    if (!*more) break;
    auto v = r.read_value();
    ASSERT_TRUE(v.ok());
    seen.push_back(*v);
  }
  EXPECT_TRUE(r.finish().ok());
  EXPECT_EQ(seen, (std::vector<Value>{Value("a"), Value(Array{Value(1)}), Value(Object{})}));
}

TEST(JsonReader, EmptyContainersCloseAtOnce) {
  Reader objects("{ }");
  ASSERT_TRUE(objects.begin_object().ok());
  auto key = objects.next_key();
  ASSERT_TRUE(key.ok());
  EXPECT_FALSE(key->has_value());
  EXPECT_TRUE(objects.finish().ok());

  Reader arrays("[ ]");
  ASSERT_TRUE(arrays.begin_array().ok());
  auto more = arrays.has_next_element();
  ASSERT_TRUE(more.ok());
  EXPECT_FALSE(*more);
  EXPECT_TRUE(arrays.finish().ok());
}

// Reads three string elements, then requires the array to end.
Status read_three_then_end(std::string_view text) {
  Reader r(text);
  if (auto s = r.begin_array(); !s.ok()) return s;
  for (int i = 0; i < 3; ++i) {
    auto more = r.has_next_element();
    if (!more.ok()) return std::move(more).error();
    if (!*more) return r.error_here(invalid_length(i, "three"));
    if (auto v = r.read_value(); !v.ok()) return std::move(v).error();
  }
  if (auto s = r.end_array(); !s.ok()) return s;
  return r.finish();
}

TEST(JsonReader, EndArrayRefusesMoreElements) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(["a","b","c"] )", ""},
      {R"(["a","b","c","d"])", "trailing characters at line 1 column 14"},
      {R"(["a","b","c" x])", "trailing characters at line 1 column 14"},
      {R"(["a","b","c",])", "trailing comma at line 1 column 14"},
      {R"(["a","b","c",)", "trailing characters at line 1 column 13"},
      {R"(["a","b","c")", "EOF while parsing a list at line 1 column 12"},
      {R"(["a","b"])", "invalid length 2, expected three at line 1 column 9"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    auto s = read_three_then_end(text);
    EXPECT_EQ(s.ok() ? "" : s.error().text, want);
  }
}

TEST(JsonReader, MemberSyntaxErrors) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a\q":1})", "invalid escape at line 1 column 5"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    Reader r(text);
    ASSERT_TRUE(r.begin_object().ok());
    std::string got;
    for (;;) {
      auto key = r.next_key();
      if (!key.ok()) {
        got = key.error().text;
        break;
      }
      ASSERT_TRUE(key->has_value()) << "the object should not close";
      ASSERT_TRUE(r.read_value().ok());
    }
    EXPECT_EQ(got, want);
  }
}

TEST(JsonReader, BeginOnAnotherKindIsATypeError) {
  const std::pair<const char*, const char*> cases[] = {
      {R"( "s")", "invalid type: string \"s\", expected a map at line 1 column 4"},
      {"[1]", "invalid type: sequence, expected a map at line 1 column 0"},
      {"-2.5", "invalid type: floating point `-2.5`, expected a map at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"}", "expected value at line 1 column 1"},
      {"nulx", "expected ident at line 1 column 4"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    Reader r(text);
    auto s = r.begin_object();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text, want);
  }
  Reader r("{}");
  auto s = r.begin_array();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text, "invalid type: map, expected a sequence at line 1 column 0");
}

TEST(JsonReader, DescribeNextReadsScalarsButNotContainers) {
  Reader r(R"([-3, "a\"b", [1], {"k":2}, 1e2, null])");
  ASSERT_TRUE(r.begin_array().ok());
  std::vector<std::string> seen;
  for (;;) {
    auto more = r.has_next_element();
    ASSERT_TRUE(more.ok()) << more.error().text;
    if (!*more) break;
    const Reader::Next kind = r.peek();
    auto d = r.describe_next();
    ASSERT_TRUE(d.ok());
    seen.push_back(*d);
    if (kind == Reader::Next::Array || kind == Reader::Next::Object) {
      ASSERT_TRUE(r.skip_value().ok());
    }
  }
  EXPECT_TRUE(r.finish().ok());
  EXPECT_EQ(seen, (std::vector<std::string>{"integer `-3`", "string \"a\\\"b\"", "sequence", "map",
                                            "floating point `100.0`", "null"}));
}

TEST(JsonReader, ErrorHereNamesTheLastCharacterRead) {
  Reader r("{\n  \"op_id\": \"x\",\n  \"op_id\"  :");
  ASSERT_TRUE(r.begin_object().ok());
  ASSERT_TRUE(r.next_key().ok());
  ASSERT_TRUE(r.skip_value().ok());
  auto key = r.next_key();
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(**key, "op_id");
  EXPECT_EQ(r.position().line, 3u);
  EXPECT_EQ(r.position().column, 12u);
  EXPECT_EQ(r.error_here(duplicate_field("op_id")).text, "duplicate field `op_id` at line 3 column 12");
}

TEST(JsonReader, NestingCountsFromTheReadersDepth) {
  // 127 levels opened one by one are fine, the 128th is not.
  {
    const std::string opens(128, '[');
    Reader r(opens);
    for (int i = 0; i < 127; ++i) {
      ASSERT_TRUE(r.begin_array().ok()) << i;
      if (i + 1 < 127) {
        ASSERT_TRUE(*r.has_next_element());
      }
    }
    ASSERT_TRUE(*r.has_next_element());
    auto s = r.begin_array();
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text, "recursion limit exceeded at line 1 column 128");
  }
  // read_value inside one open object may add 126 levels, not 127.
  for (int levels : {126, 127}) {
    SCOPED_TRACE(levels);
    const std::string text = R"({"v":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
    Reader r(text);
    ASSERT_TRUE(r.begin_object().ok());
    ASSERT_TRUE(r.next_key().ok());
    auto v = r.read_value();
    if (levels == 126) {
      ASSERT_TRUE(v.ok()) << v.error().text;
      EXPECT_FALSE(r.next_key()->has_value());
      EXPECT_TRUE(r.finish().ok());
    } else {
      ASSERT_FALSE(v.ok());
      EXPECT_EQ(v.error().text, "recursion limit exceeded at line 1 column 132");
    }
  }
}

// The shape of a request reader: known members read, unknown ones skipped.
Status read_request(std::string_view text, std::string* op_id) {
  Reader r(text);
  if (auto s = r.begin_object(); !s.ok()) return s;
  for (;;) {
    auto key = r.next_key();
    if (!key.ok()) return std::move(key).error();
    if (!key->has_value()) break;
    if (**key == "op_id") {
      auto v = r.read_value();
      if (!v.ok()) return std::move(v).error();
      *op_id = *v->as_string();
    } else if (auto s = r.skip_value(); !s.ok()) {
      return s;
    }
  }
  return r.finish();
}

TEST(JsonReader, SkippedValuesAreNotDepthLimited) {
  std::string op_id;
  const int deep = 100000;
  const std::string deep_arrays = std::string(deep, '[') + std::string(deep, ']');
  ASSERT_TRUE(read_request(R"({"extra":)" + deep_arrays + R"(,"op_id":"x"})", &op_id).ok());
  EXPECT_EQ(op_id, "x");

  std::string deep_objects;
  for (int i = 0; i < deep; ++i) deep_objects += R"({"k":[)";
  for (int i = 0; i < deep; ++i) deep_objects += "]}";
  ASSERT_TRUE(read_request(R"({"op_id":"y","extra":)" + deep_objects + "}", &op_id).ok());
  EXPECT_EQ(op_id, "y");
}

TEST(JsonReader, SkippingChecksWellFormedness) {
  const std::string opens(64 * 1024, '[');
  const std::pair<std::string, std::string> cases[] = {
      {R"({"extra":)" + opens, "EOF while parsing a list at line 1 column 65545"},
      {R"({"extra":)" + opens + "}", "expected value at line 1 column 65546"},
      {R"({"extra":[1,}, "op_id":"x"})", "expected value at line 1 column 13"},
      {R"({"extra":{"a" 1}})", "expected `:` at line 1 column 15"},
      {R"({"extra":["\ud800"]})", "unexpected end of hex escape at line 1 column 18"},
      {R"({"extra":[1e400]})", "number out of range at line 1 column 15"},
      {R"({"extra":[]] })", "expected `,` or `}` at line 1 column 12"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    std::string op_id;
    auto s = read_request(text, &op_id);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().text, want);
  }
}

}  // namespace
}  // namespace common::json
