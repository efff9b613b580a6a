// The token found without building the body's tree must be the one the tree
// gives, for every text: a difference would answer a request otherwise than
// before, or let a body pass the token check that should not.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "agent-core/bridge_router.h"

namespace agent_core {
namespace {

std::optional<std::string> tree_token(std::string_view body) {
  const common::json::Value tree = read_bridge_body(body);
  const common::json::Value* token = tree.find("token");
  const std::string* text = token ? token->as_string() : nullptr;
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

std::string nested(int levels, char open, char close, std::string_view inside = "") {
  return std::string(levels, open) + std::string(inside) + std::string(levels, close);
}

std::string nested_objects(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += "{\"k\":";
  text += "1";
  return text + std::string(levels, '}');
}

std::vector<std::string> forms() {
  std::vector<std::string> texts = {
      "",
      "{}",
      R"({"token":"abc"})",
      R"(  {"token":"abc"}  )",
      R"({"token":1})",
      R"({"token":"a","token":"b"})",
      R"({ "token" : "a" , "token" :  "b\u00e9" })",
      R"({"token":"a","token":"b","x":[})",
      R"({"token":"a","token":null})",
      R"({"token":null,"token":"b"})",
      R"({"token":"a","token":{"token":"c"}})",
      R"({"\u0074oken":"escaped key"})",
      R"({"token":"\ud83d\ude00 \n \" \\ \/"})",
      R"({"token":"\ud800"})",
      R"({"token":"\udc00\ud800"})",
      R"({"token":"a"} x)",
      R"({"token":"a"}{})",
      R"({"token":"a",})",
      R"({"token":"a")",
      R"({"token" "a"})",
      R"({token:"a"})",
      R"([{"token":"a"}])",
      R"("token")",
      R"({"a":{"token":"inner"}})",
      R"({"token":"a","x":1e999})",
      R"({"token":"a","x":-0})",
      R"({"token":"a","x":01})",
      R"({"token":"a","x":1.})",
      R"({"token":"a","x":.5})",
      R"({"token":"a","x":[1,]})",
      R"({"token":"a","x":[,1]})",
      R"({"token":"a","x":tru})",
      R"({"token":"a","x":"\x"})",
      "{\"token\":\"a\",\"x\":\"\x01\"}",
      "{\"token\":\"raw\ttab\"}",
      "{\"token\":\"a\xff\"}",
      "{\"token\":\"\xc3\xa9t\xc3\xa9\"}",
      std::string("{\"token\":\"a\"}\0", 14),
      "\xef\xbb\xbf{\"token\":\"bom\"}",
      "\t\r\n {\"token\":\"ws\"}\t\r\n ",
      "\v{\"token\":\"vt\"}",
  };
  // Around the nesting limit, in arrays, in objects and beside the token.
  for (int levels = 124; levels <= 129; ++levels) {
    texts.push_back(R"({"token":"deep","x":)" + nested(levels, '[', ']') + "}");
    texts.push_back(R"({"x":)" + nested(levels, '[', ']') + R"(,"token":"deep"})");
    texts.push_back(R"({"token":"deep","x":)" + nested_objects(levels) + "}");
    texts.push_back(R"({"token":"deep","x":[)" + nested_objects(levels) + "]}");
  }
  return texts;
}

TEST(BridgeBodyToken, AgreesWithTheTreeOnEveryForm) {
  for (const std::string& text : forms()) {
    EXPECT_EQ(bridge_body_token(text), tree_token(text)) << text;
  }
}

// Texts near the forms above: a few bytes inserted, removed or replaced by
// bytes that matter to JSON.
TEST(BridgeBodyToken, AgreesWithTheTreeOnMutatedTexts) {
  static constexpr std::string_view kBytes = "{}[]\",:\\ tn0-1eE.u+/\ttokenabcdf\xff\x01";
  std::mt19937 random(20261215);
  const std::vector<std::string> seeds = forms();
  int differing = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text = seeds[random() % seeds.size()];
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = text.empty() ? 0 : random() % (text.size() + 1);
      const char byte = kBytes[random() % kBytes.size()];
      switch (random() % 3) {
        case 0: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte); break;
        case 1: if (at < text.size()) text.erase(at, 1); break;
        default: if (at < text.size()) text[at] = byte; break;
      }
    }
    if (bridge_body_token(text) != tree_token(text)) {
      ADD_FAILURE() << "differs on " << text;
      if (++differing == 10) break;
    }
  }
}

}  // namespace
}  // namespace agent_core
