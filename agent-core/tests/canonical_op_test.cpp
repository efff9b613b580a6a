#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "agent-core/canonical_op.h"
#include "json_text.h"
#include "agent-core/cu_op.h"
#include "common/json.h"

namespace agent_core {
namespace {

// A text that does not parse reaches the reader as a string naming the fault.
using kx_test::parsed;

// The text each example stands for, written from the record.
TEST(CanonicalOpJson, WritesEveryVariantInDeclarationOrder) {
  const std::pair<CuOp, std::string_view> cases[] = {
      {CuListWindows{}, R"({"op":"list_windows"})"},
      {CuObserve{{"Setup"}}, R"({"op":"observe","args":{"window":"Setup"}})"},
      {CuCapture{{"Setup"}}, R"({"op":"capture","args":{"window":"Setup"}})"},
      {CuAct{"Setup", 7, "e12", "click", "", false},
       R"({"op":"act","args":{"window":"Setup","generation":7,"element":"e12","verb":"click","value":""}})"},
      {CuAct{"Setup", std::nullopt, "@640,480", "click", "", true},
       R"({"op":"act","args":{"window":"Setup","element":"@640,480","verb":"click","value":"","background":true}})"},
      {CuAct{"W", 0, "e1", "type", "x", false},
       R"({"op":"act","args":{"window":"W","generation":0,"element":"e1","verb":"type","value":"x"}})"},
      {CuAct{"W", UINT64_MAX, "e1", "click", "", true},
       R"({"op":"act","args":{"window":"W","generation":18446744073709551615,"element":"e1","verb":"click","value":"","background":true}})"},
      {CuScript{"Get-Date"}, R"({"op":"run_readonly","args":{"script":"Get-Date"}})"},
      {CuLaunch{"notepad"}, R"({"op":"launch","args":{"app":"notepad"}})"},
      {CuBatch{"Setup", 3, {{"e4", "type", "C:\\Apps"}, {"e9", "click", ""}}},
       R"({"op":"batch","args":{"window":"Setup","generation":3,"acts":[{"element":"e4","verb":"type","value":"C:\\Apps"},{"element":"e9","verb":"click","value":""}]}})"},
      {CuBatch{"Setup", std::nullopt, {}}, R"({"op":"batch","args":{"window":"Setup","acts":[]}})"},
      {CuApplyChange{"HKCU", "Software\\X", "N", "dword", ""},
       R"({"op":"apply_change","args":{"hive":"HKCU","subkey":"Software\\X","name":"N","kind":"dword","value":""}})"},
      {CuMacSetting{"d", "k", "bool", "", false},
       R"({"op":"mac_setting","args":{"domain":"d","key":"k","kind":"bool","value":"","machine_scope":false}})"},
      {CuServiceControl{"Spooler", CuServiceAction::Stop},
       R"({"op":"service_control","args":{"service":"Spooler","action":"stop"}})"},
      {CuServiceControl{"Spooler", CuServiceAction::Start},
       R"({"op":"service_control","args":{"service":"Spooler","action":"start"}})"},
      {CuRequestReboot{}, R"({"op":"request_reboot","args":{"message":""}})"},
      {CuFinish{}, R"({"op":"finish","args":{"ok":false,"text":""}})"},
      {CuFinish{true, "done"}, R"({"op":"finish","args":{"ok":true,"text":"done"}})"},
  };
  for (const auto& [op, text] : cases) {
    EXPECT_EQ(canonical_op_json(op), text);
    // What was written reads back as the same record.
    common::Result<CuOp> again = read_cu_op(parsed(text));
    ASSERT_TRUE(again.ok()) << text << ": " << again.error().text;
    EXPECT_TRUE(*again == op) << text;
  }
}

TEST(CanonicalOpJson, EscapesOnlyWhatTheOneRuleEscapes) {
  std::string odd = std::string("q\"b\\t\tn\nr\rf\fb\bz") + '\0' + "\x01\x1f/\xC3\xA9\x7F";
  EXPECT_EQ(canonical_op_json(CuLaunch{odd}),
            R"({"op":"launch","args":{"app":"q\"b\\t\tn\nr\rf\fb\bz\u0000\u0001\u001f/)"
            "\xC3\xA9\x7F"
            R"("}})");
  common::Result<CuOp> again = read_cu_op(parsed(canonical_op_json(CuLaunch{odd})));
  ASSERT_TRUE(again.ok()) << again.error().text;
  EXPECT_TRUE(*again == CuOp(CuLaunch{odd}));
}

// However an operation arrived, it is written the one way a signer writes it.
TEST(CanonicalOpJson, ReceivedFormDoesNotReachTheText) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"args":{"verb":"click","value":"","element":"e12","window":"Setup","generation":null,"background":false},"op":"act"})",
       R"({"op":"act","args":{"window":"Setup","element":"e12","verb":"click","value":""}})"},
      {R"({"op":"act","args":{"window":"Setup","element":"e12","verb":"click"}})",
       R"({"op":"act","args":{"window":"Setup","element":"e12","verb":"click","value":""}})"},
      {R"( [ "act" , [ "Setup" , 5 , "e1" , "type" , "caf\u00e9\/x" , true ] ] )",
       "{\"op\":\"act\",\"args\":{\"window\":\"Setup\",\"generation\":5,\"element\":\"e1\",\"verb\":\"type\","
       "\"value\":\"caf\xC3\xA9/x\",\"background\":true}}"},
      {R"({"op":{"finish":null},"args":{},"note":"skipped"})", R"({"op":"finish","args":{"ok":false,"text":""}})"},
      {R"({"op":"request_reboot","args":[]})", R"({"op":"request_reboot","args":{"message":""}})"},
      {R"({"op":"mac_setting","args":{"kind":"b","key":"k","domain":"d","extra":[1]}})",
       R"({"op":"mac_setting","args":{"domain":"d","key":"k","kind":"b","value":"","machine_scope":false}})"},
      {R"({"op":"service_control","args":{"service":"S","action":{"stop":{}}}})",
       R"({"op":"service_control","args":{"service":"S","action":"stop"}})"},
      {R"({"op":"batch","args":{"acts":[["e1","click"],{"verb":"read_state","element":"e2","x":1}],"window":"W"}})",
       R"({"op":"batch","args":{"window":"W","acts":[{"element":"e1","verb":"click","value":""},{"element":"e2","verb":"read_state","value":""}]}})"},
      {R"({"op":"list_windows","args":null})", R"({"op":"list_windows"})"},
      {R"({"op":"observe","args":{"window":"\ud83d\ude00\t"}})", "{\"op\":\"observe\",\"args\":{\"window\":\"\xF0\x9F\x98\x80\\t\"}}"},
  };
  for (const auto& [input, text] : cases) {
    SCOPED_TRACE(input);
    common::Result<CuOp> op = read_cu_op(parsed(input));
    ASSERT_TRUE(op.ok()) << op.error().text;
    EXPECT_EQ(canonical_op_json(*op), text);
  }
}

TEST(CanonicalOpJson, MemberWriters) {
  std::string out;
  write_op_tag(out, CuOpKind::ServiceControl);
  EXPECT_EQ(out, R"("op":"service_control")");
  out.clear();
  write_target_args(out, CuTarget{"a\"b"});
  EXPECT_EQ(out, R"("args":{"window":"a\"b"})");
  out.clear();
  write_generation(out, 42);
  EXPECT_EQ(out, R"("generation":42)");
}

}  // namespace
}  // namespace agent_core
