// The answer record: its exact text and how a pipe client reads it.
#include "elevation-protocol/response.h"

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

namespace elevation {
namespace {

using testing::fault_of;

TEST(ResponseText, RefusalHasNullChange) {
  const ElevResponse refusal = refused_response("refused: bad or absent cloud signature");
  EXPECT_FALSE(refusal.ok);
  EXPECT_EQ(refusal.change, std::nullopt);
  EXPECT_EQ(elev_response_json(refusal),
            R"({"ok":false,"message":"refused: bad or absent cloud signature","change":null})");
  EXPECT_EQ(elev_response_json(refused_response("")), R"({"ok":false,"message":"","change":null})");
}

TEST(ResponseText, ChangeRecordWithAllFiveMembers) {
  ElevResponse r{true, "done", ChangeJson{"HKLM\\SOFTWARE\\X\\V", "set", "absent", "dword:1", "available"}};
  EXPECT_EQ(
      elev_response_json(r),
      R"({"ok":true,"message":"done","change":{"target":"HKLM\\SOFTWARE\\X\\V","action":"set","before_state":"absent","after_state":"dword:1","rollback_status":"available"}})");
  r.change = ChangeJson{};
  EXPECT_EQ(
      elev_response_json(r),
      R"({"ok":true,"message":"done","change":{"target":"","action":"","before_state":"","after_state":"","rollback_status":""}})");
}

TEST(ResponseText, MessageEscapesKeepOneLine) {
  const std::string message = std::string("a\"b\\c\nd") + '\x01' + "/\x7f\xC3\xA9\t";
  const std::string text = elev_response_json(refused_response(message));
  EXPECT_EQ(text, "{\"ok\":false,\"message\":\"a\\\"b\\\\c\\nd\\u0001/\x7f\xC3\xA9\\t\",\"change\":null}");
  EXPECT_EQ(text.find('\n'), std::string::npos);
  auto back = read_elev_response(text);
  ASSERT_TRUE(back.ok()) << back.error().text;
  EXPECT_EQ(back->message, message);
}

TEST(ResponseReader, ReadsWhatTheWriterWrites) {
  for (const ElevResponse& r : {
           refused_response("no"),
           ElevResponse{true, "ok", ChangeJson{"t", "a", "b", "c", "r"}},
           ElevResponse{true, "", ChangeJson{}},
       }) {
    auto back = read_elev_response(elev_response_json(r));
    ASSERT_TRUE(back.ok()) << back.error().text;
    EXPECT_EQ(*back, r);
  }
}

struct Case {
  const char* text;
  const char* error;  // "" when the answer reads
  bool has_change;
};

TEST(ResponseReader, ClientRules) {
  const Case cases[] = {
      {R"({"ok":true,"message":"m"})", "", false},
      {R"({"message":"m","change":null,"ok":false})", "", false},
      {R"({"ok":true,"message":"m","extra":{"x":[1]},"change":null})", "", false},
      {R"([false,"m",null])", "", false},
      {R"([true,"m",["t","a","b","c","r"]])", "", true},
      {R"({"ok":true,"message":"m","change":{"rollback_status":"r","target":"t","action":"a","before_state":"b","after_state":"c","x":1}})",
       "", true},
      {R"({"message":"m"})", "missing field `ok`", false},
      {R"({"ok":true})", "missing field `message`", false},
      {R"({"ok":true,"message":"m","change":{"target":"t","action":"a","before_state":"b","after_state":"c"}})",
       "missing field `rollback_status`", false},
      {R"({"ok":true,"ok":true,"message":"m"})", "duplicate field `ok`", false},
      {R"({"ok":true,"message":"m","change":null,"change":null})", "duplicate field `change`", false},
      {R"({"ok":true,"message":"m","change":{"target":"t","target":"t"}})", "duplicate field `target`", false},
      {R"({"ok":"true","message":"m"})", "invalid type: string \"true\", expected a boolean", false},
      {R"({"ok":true,"message":null})", "invalid type: null, expected a string", false},
      {R"({"ok":true,"message":"m","change":"x"})", "invalid type: string \"x\", expected struct ChangeJson", false},
      {R"({"ok":true,"message":"m","change":{"target":1}})", "invalid type: integer `1`, expected a string", false},
      {R"([true,"m"])", "invalid length 2, expected struct ElevResponse with 3 elements", false},
      {R"([true,"m",null,1])", "trailing characters", false},
      {R"([true,"m",["t","a","b","c"]])", "invalid length 4, expected struct ChangeJson with 5 elements", false},
      {"7", "invalid type: integer `7`, expected struct ElevResponse", false},
      {R"({"ok":true,"message":"m"}x)", "trailing characters", false},
  };
  for (const auto& c : cases) {
    auto r = read_elev_response(c.text);
    EXPECT_EQ(fault_of(r), c.error) << c.text;
    if (r.ok()) {
      EXPECT_EQ(r->change.has_value(), c.has_change) << c.text;
    }
  }
}

}  // namespace
}  // namespace elevation
