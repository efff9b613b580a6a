// Reading a whole request body: members, array form, trailing text, nesting
// limits and positions.
#include <gtest/gtest.h>

#include <string>

#include "elevation-protocol/request.h"
#include "test_util.h"

namespace elevation {
namespace {

using testing::fault_of;

const char* const kVerb = R"({"verb":"enable_firewall","expires_unix":900})";

ElevRequest expected_request() {
  return ElevRequest{"j7", EnableFirewall{900}, "c2ln"};
}

TEST(RequestReader, MembersInAnyOrderAndSurroundingWhitespace) {
  const std::string v = kVerb;
  for (const std::string& body : {
           R"({"op_id":"j7","verb":)" + v + R"(,"signature":"c2ln"})",
           R"({"signature":"c2ln","verb":)" + v + R"(,"op_id":"j7"})",
           R"({"verb":)" + v + R"(,"signature":"c2ln","op_id":"j7"})",
           " \r\n\t{ \"op_id\" : \"j7\" , \"signature\":\"c2ln\",\"verb\":" + v + "}\n \t\r",
           R"(["j7",)" + v + R"(,"c2ln"])",
           R"({"x":{"deep":[[{}]]},"op_id":"j7","x":[1],"verb":)" + v + R"(,"Op_id":5,"signature":"c2ln"})",
       }) {
    auto request = read_elev_request(body);
    ASSERT_TRUE(request.ok()) << body << ": " << request.error().text;
    EXPECT_EQ(*request, expected_request()) << body;
  }
}

TEST(RequestReader, AnyTextIsAnOpIdOrSignature) {
  auto request = read_elev_request(std::string(R"({"op_id":"","signature":"not base64 | é","verb":)") + kVerb + "}");
  ASSERT_TRUE(request.ok()) << request.error().text;
  EXPECT_EQ(request->op_id, "");
  EXPECT_EQ(request->signature, "not base64 | é");
}

struct Fault {
  std::string body;
  std::string error;
};

TEST(RequestReader, Faults) {
  const std::string v = kVerb;
  const Fault cases[] = {
      {"5", "invalid type: integer `5`, expected struct ElevRequest"},
      {R"("x")", "invalid type: string \"x\", expected struct ElevRequest"},
      {"null", "invalid type: null, expected struct ElevRequest"},
      {"", "EOF while parsing a value"},
      {"{}", "missing field `op_id`"},
      {R"({"op_id":"a"})", "missing field `verb`"},
      {R"({"op_id":"a","verb":)" + v + "}", "missing field `signature`"},
      {R"({"op_id":"a","op_id":"a","verb":)" + v + R"(,"signature":""})", "duplicate field `op_id`"},
      {R"({"op_id":"a","verb":)" + v + R"(,"verb":)" + v + R"(,"signature":""})", "duplicate field `verb`"},
      {R"({"op_id":"a","signature":"","signature":""})", "duplicate field `signature`"},
      {R"({"op_id":5,"verb":)" + v + R"(,"signature":""})", "invalid type: integer `5`, expected a string"},
      {R"({"op_id":null})", "invalid type: null, expected a string"},
      {R"({"op_id":["a"]})", "invalid type: sequence, expected a string"},
      {R"({"signature":{}})", "invalid type: map, expected a string"},
      {R"({"op_id":"a","verb":)" + v + R"(,"signature":""}x)", "trailing characters"},
      {R"({"op_id":"a","verb":)" + v + R"(,"signature":""} {})", "trailing characters"},
      {R"(["a",)" + v + "]", "invalid length 2, expected struct ElevRequest with 3 elements"},
      {"[]", "invalid length 0, expected struct ElevRequest with 3 elements"},
      {R"(["a",)" + v + R"(,"s","t"])", "trailing characters"},
      {R"({"op_id":"a",)", "EOF while parsing a value"},
      // The verb is read where it stands: its faults come before those of later
      // members, and the request's missing members come last.
      {R"({"verb":{},"op_id":5})", "missing field `verb`"},
      {R"({"op_id":5,"verb":{}})", "invalid type: integer `5`, expected a string"},
      {R"({"verb":{"verb":"enable_firewall"}})", "missing field `expires_unix`"},
      {R"({"op_id":"a"} x)", "missing field `verb`"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault_of(read_elev_request(c.body)), c.error) << c.body;
}

TEST(RequestReader, ErrorsNameLineAndColumn) {
  auto r = read_elev_request(R"({"op_id":"a","op_id":"b"})");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "duplicate field `op_id` at line 1 column 21");
  r = read_elev_request("{\n  \"op_id\": 5\n}");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "invalid type: integer `5`, expected a string at line 2 column 12");
  r = read_elev_request("{\"op_id\":\"a\"}\n\n  x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "missing field `verb` at line 1 column 13");
  r = read_elev_request(std::string(R"({"op_id":"a","signature":"","verb":)") + kVerb + "}\n\n  x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "trailing characters at line 3 column 3");
}

// A request whose verb holds an unknown member nested `levels` arrays deep;
// the request and the verb are the first two levels.
std::string nested_in_verb(std::size_t levels) {
  return R"({"op_id":"a","signature":"","verb":{"verb":"enable_firewall","expires_unix":1,"x":)" +
         std::string(levels, '[') + std::string(levels, ']') + "}}";
}

TEST(RequestReader, NestingStopsAtTheLimit) {
  EXPECT_EQ(fault_of(read_elev_request(nested_in_verb(125))), "");
  EXPECT_EQ(fault_of(read_elev_request(nested_in_verb(126))), "recursion limit exceeded");
  EXPECT_EQ(fault_of(read_elev_request(std::string(127, '[') + std::string(127, ']'))),
            "invalid type: sequence, expected a string");
}

TEST(RequestReader, DeepUnknownMembersNeitherOverflowNorPass) {
  const std::size_t n = 64 * 1024;
  const std::string tail = std::string(R"(,"op_id":"a","signature":"","verb":)") + kVerb + "}";
  // An unknown request member is skipped whatever its depth.
  auto closed = read_elev_request(R"({"x":)" + std::string(n, '[') + std::string(n, ']') + tail);
  EXPECT_TRUE(closed.ok()) << closed.error().text;
  EXPECT_EQ(fault_of(read_elev_request(R"({"x":)" + std::string(n, '['))), "EOF while parsing a list");
  // Inside the verb every member is kept, so the limit applies.
  EXPECT_EQ(fault_of(read_elev_request(R"({"verb":{"x":)" + std::string(n, '['))), "recursion limit exceeded");
  EXPECT_EQ(fault_of(read_elev_request(R"({"verb":["enable_firewall",)" + std::string(n, '['))),
            "recursion limit exceeded");
}

}  // namespace
}  // namespace elevation
