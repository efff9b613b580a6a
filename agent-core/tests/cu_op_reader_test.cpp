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

struct ReadCase {
  std::string_view input;
  CuOp expected;
};

void expect_reads(const ReadCase& c) {
  SCOPED_TRACE(c.input);
  common::Result<CuOp> op = read_cu_op(parsed(c.input));
  ASSERT_TRUE(op.ok()) << op.error().text;
  EXPECT_TRUE(*op == c.expected) << "read as " << canonical_op_json(*op);
}

struct OpFailCase {
  std::string_view input;
  std::string_view error;
};

void expect_fails(const OpFailCase& c) {
  SCOPED_TRACE(c.input);
  common::Result<CuOp> op = read_cu_op(parsed(c.input));
  ASSERT_FALSE(op.ok()) << "read as " << canonical_op_json(*op);
  EXPECT_EQ(op.error().text, c.error);
}

CuAct act(std::string window, std::optional<std::uint64_t> generation, std::string element, std::string verb,
          std::string value = "", bool background = false) {
  return CuAct{std::move(window), generation, std::move(element), std::move(verb), std::move(value), background};
}

TEST(ReadCuOp, ObjectAndArrayFormsOfEveryVariant) {
  const ReadCase cases[] = {
      {R"({"op":"list_windows"})", CuListWindows{}},
      {R"({"op":"list_windows","args":null})", CuListWindows{}},
      {R"(["list_windows",null])", CuListWindows{}},
      {R"({"args":{"window":"Setup"},"op":"observe"})", CuObserve{{"Setup"}}},
      {R"({"op":"observe","args":{"window":"Setup"}})", CuObserve{{"Setup"}}},
      {R"(["observe",{"window":"Setup"}])", CuObserve{{"Setup"}}},
      {R"({"op":"capture","args":["Setup"]})", CuCapture{{"Setup"}}},
      {R"(["capture",["Setup"]])", CuCapture{{"Setup"}}},
      {R"({"op":"act","args":{"window":"W","generation":7,"element":"e12","verb":"type","value":"v","background":true}})",
       act("W", 7, "e12", "type", "v", true)},
      {R"({"op":"act","args":["Setup",null,"e3","click"]})", act("Setup", std::nullopt, "e3", "click")},
      {R"(["act",["Setup",4,"e3","click","x",true]])", act("Setup", 4, "e3", "click", "x", true)},
      {R"({"op":"run_readonly","args":{"script":"Get-Date"}})", CuScript{"Get-Date"}},
      {R"(["launch",{"app":"notepad"}])", CuLaunch{"notepad"}},
      {R"({"op":"batch","args":{"window":"Setup","acts":[]}})", CuBatch{"Setup", std::nullopt, {}}},
      {R"({"op":"batch","args":{"window":"W","generation":3,"acts":[{"element":"e4","verb":"type","value":"C:\\Apps"},["e9","click"]]}})",
       CuBatch{"W", 3, {{"e4", "type", "C:\\Apps"}, {"e9", "click", ""}}}},
      {R"(["batch",["W",null,[["e1","read_state",""]]]])", CuBatch{"W", std::nullopt, {{"e1", "read_state", ""}}}},
      {R"({"op":"apply_change","args":{"hive":"HKCU","subkey":"S\\K","name":"N","kind":"dword"}})",
       CuApplyChange{"HKCU", "S\\K", "N", "dword", ""}},
      {R"(["apply_change",["HKLM","S","N","string","v"]])", CuApplyChange{"HKLM", "S", "N", "string", "v"}},
      {R"({"op":"mac_setting","args":{"domain":"d","key":"k","kind":"bool"}})", CuMacSetting{"d", "k", "bool", "", false}},
      {R"(["mac_setting",["d","k","int","3",true]])", CuMacSetting{"d", "k", "int", "3", true}},
      {R"({"op":"service_control","args":{"service":"Spooler","action":"stop"}})",
       CuServiceControl{"Spooler", CuServiceAction::Stop}},
      {R"(["service_control",["Spooler","start"]])", CuServiceControl{"Spooler", CuServiceAction::Start}},
      {R"({"op":"request_reboot","args":{}})", CuRequestReboot{""}},
      {R"(["request_reboot",["Please restart"]])", CuRequestReboot{"Please restart"}},
      {R"({"op":"finish","args":{}})", CuFinish{false, ""}},
      {R"({"op":"finish","args":[]})", CuFinish{false, ""}},
      {R"(["finish",{"ok":true,"text":"done"}])", CuFinish{true, "done"}},
  };
  for (const ReadCase& c : cases) expect_reads(c);
}

TEST(ReadCuOp, SkipsUnknownMembersAndKeepsTheLastOfARepeatedOne) {
  const ReadCase cases[] = {
      {R"({"op":"observe","zz":[1,{"y":null}],"Args":5,"args":{"window":"Setup","Window":1,"x":{}}})",
       CuObserve{{"Setup"}}},
      {R"({"op":"observe","op":"act","args":{"window":"W","element":"e1","verb":"click"}})",
       act("W", std::nullopt, "e1", "click")},
      {R"({"op":"act","args":{"window":"A","window":"B","element":"e1","verb":"click","verb":"read_state"}})",
       act("B", std::nullopt, "e1", "read_state")},
  };
  for (const ReadCase& c : cases) expect_reads(c);
}

TEST(ReadCuOp, TagForms) {
  const ReadCase cases[] = {
      {R"({"op":{"observe":null},"args":{"window":"Setup"}})", CuObserve{{"Setup"}}},
      {R"({"op":{"list_windows":null}})", CuListWindows{}},
  };
  for (const ReadCase& c : cases) expect_reads(c);

  const std::string all_tags =
      "one of `list_windows`, `observe`, `capture`, `act`, `run_readonly`, `launch`, `batch`, `apply_change`, "
      "`mac_setting`, `service_control`, `request_reboot`, `finish`";
  const std::string unknown_act = "unknown variant `Act`, expected " + all_tags;
  const OpFailCase fails[] = {
      {R"({"op":"Act","args":{"window":"W","element":"e1","verb":"click"}})", unknown_act},
      {R"({"op":"Act","args":5})", unknown_act},  // the tag is judged before the payload
      {R"(["Act",{}])", unknown_act},
      {R"({"op":{"Act":null}})", unknown_act},
      {R"({"op":{"Act":1}})", unknown_act},  // the name is looked up before its value
      {R"({"op":{"observe":1},"args":{"window":"Setup"}})", "invalid type: integer `1`, expected unit"},
      {R"({"op":{"observe":{}},"args":{"window":"Setup"}})", "invalid type: map, expected unit"},
      {R"({"op":{},"args":{}})", "invalid value: map, expected map with a single key"},
      {R"({"op":{"act":null,"observe":null}})", "invalid value: map, expected map with a single key"},
      {R"({"op":5})", "invalid type: integer `5`, expected string or map"},
      {R"({"op":null})", "invalid type: null, expected string or map"},
      {R"({"op":["act"]})", "invalid type: sequence, expected string or map"},
      {R"([{"observe":null},{"window":"Setup"}])", "invalid type: map, expected variant identifier"},
      {R"([5])", "invalid type: integer `5`, expected variant identifier"},
      {R"("act")", "invalid type: string \"act\", expected adjacently tagged enum CuOp"},
      {R"(null)", "invalid type: null, expected adjacently tagged enum CuOp"},
      {R"(1.5)", "invalid type: floating point `1.5`, expected adjacently tagged enum CuOp"},
  };
  for (const OpFailCase& c : fails) expect_fails(c);
}

TEST(ReadCuOp, MissingTagOrPayload) {
  const OpFailCase cases[] = {
      {R"({"args":{"window":"Setup"}})", "missing field `op`"},
      {R"({})", "missing field `op`"},
      {R"({"args":5})", "missing field `op`"},
      {R"({"op":"finish"})", "missing field `args`"},
      {R"({"op":"request_reboot"})", "missing field `args`"},
      {R"({"op":"finish","args":null})", "invalid type: null, expected struct CuFinish"},
      {R"({"op":"observe","args":"Setup"})", "invalid type: string \"Setup\", expected struct CuTarget"},
      {R"(["act",true])", "invalid type: boolean `true`, expected struct CuAct"},
      {R"({"op":"list_windows","args":{}})", "invalid type: map, expected unit variant CuOp::ListWindows"},
      {R"(["list_windows",[]])", "invalid type: sequence, expected unit variant CuOp::ListWindows"},
      {R"(["list_windows",{}])", "invalid type: map, expected unit variant CuOp::ListWindows"},
  };
  for (const OpFailCase& c : cases) expect_fails(c);
}

TEST(ReadCuOp, ArrayLengths) {
  const OpFailCase cases[] = {
      {R"([])", "invalid length 0, expected adjacently tagged enum CuOp"},
      {R"(["list_windows"])", "invalid length 1, expected adjacently tagged enum CuOp"},
      {R"(["Act"])", "unknown variant `Act`, expected one of `list_windows`, `observe`, `capture`, `act`, "
                     "`run_readonly`, `launch`, `batch`, `apply_change`, `mac_setting`, `service_control`, "
                     "`request_reboot`, `finish`"},
      {R"(["observe",{"window":"Setup"},null])", "invalid length 3, expected fewer elements in array"},
      {R"(["list_windows",null,1,2])", "invalid length 4, expected fewer elements in array"},
      // The payload is judged before the surplus element.
      {R"(["observe",{"window":5},null])", "invalid type: integer `5`, expected a string"},
      // A short payload array names the position of the first required field.
      {R"({"op":"act","args":["Setup"]})", "invalid length 2, expected struct CuAct with 6 elements"},
      {R"({"op":"act","args":[]})", "invalid length 0, expected struct CuAct with 6 elements"},
      {R"({"op":"act","args":["Setup",null,"e3"]})", "invalid length 3, expected struct CuAct with 6 elements"},
      {R"(["observe",[]])", "invalid length 0, expected struct CuTarget with 1 element"},
      {R"(["run_readonly",[]])", "invalid length 0, expected struct CuScript with 1 element"},
      {R"(["launch",[]])", "invalid length 0, expected struct CuLaunch with 1 element"},
      {R"(["batch",["W"]])", "invalid length 2, expected struct CuBatch with 3 elements"},
      {R"(["apply_change",["H","S","N"]])", "invalid length 3, expected struct CuApplyChange with 5 elements"},
      {R"(["mac_setting",["d","k"]])", "invalid length 2, expected struct CuMacSetting with 5 elements"},
      {R"(["service_control",["Spooler"]])", "invalid length 1, expected struct CuServiceControl with 2 elements"},
      // Surplus payload elements: the message depends on where the payload sat.
      {R"({"op":"act","args":["Setup",null,"e3","click","",false,1]})",
       "invalid length 7, expected 6 elements in sequence"},
      {R"(["act",["Setup",null,"e3","click","",false,1]])", "invalid length 7, expected fewer elements in array"},
      {R"({"op":"observe","args":["Setup","x"]})", "invalid length 2, expected 1 element in sequence"},
      {R"(["observe",["Setup","x"]])", "invalid length 2, expected fewer elements in array"},
      {R"({"op":"finish","args":[true,"x","y"]})", "invalid length 3, expected 2 elements in sequence"},
      {R"({"op":"batch","args":{"window":"W","acts":[["e1","click","",1]]}})",
       "invalid length 4, expected 3 elements in sequence"},
      {R"(["batch",["W",null,[["e1","click","",1]]]])", "invalid length 4, expected fewer elements in array"},
      {R"({"op":"batch","args":{"window":"W","acts":[["e1"]]}})",
       "invalid length 1, expected struct CuBatchAct with 3 elements"},
  };
  for (const OpFailCase& c : cases) expect_fails(c);
}

TEST(ReadCuOp, Generation) {
  const ReadCase cases[] = {
      {R"({"op":"act","args":{"window":"W","element":"e1","verb":"click","generation":null}})",
       act("W", std::nullopt, "e1", "click")},
      {R"({"op":"act","args":{"window":"W","element":"e1","verb":"click","generation":0}})", act("W", 0, "e1", "click")},
      {R"({"op":"act","args":{"window":"W","element":"e1","verb":"click","generation":18446744073709551615}})",
       act("W", UINT64_MAX, "e1", "click")},
      {R"({"op":"batch","args":{"window":"W","generation":9,"acts":[]}})", CuBatch{"W", 9, {}}},
  };
  for (const ReadCase& c : cases) expect_reads(c);

  const std::string prefix = R"({"op":"act","args":{"window":"W","element":"e1","verb":"click","generation":)";
  const std::pair<std::string_view, std::string_view> fails[] = {
      {"-1", "invalid value: integer `-1`, expected u64"},
      {"-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u64"},
      {"1.0", "invalid type: floating point `1.0`, expected u64"},
      {"2e3", "invalid type: floating point `2000.0`, expected u64"},
      {"-0", "invalid type: floating point `-0.0`, expected u64"},
      {"18446744073709551616", "invalid type: floating point `18446744073709551616.0`, expected u64"},
      {R"("7")", "invalid type: string \"7\", expected u64"},
      {"true", "invalid type: boolean `true`, expected u64"},
      {"[]", "invalid type: sequence, expected u64"},
  };
  for (const auto& [generation, error] : fails) {
    expect_fails({prefix + std::string(generation) + "}}", error});
  }
  expect_fails({R"({"op":"batch","args":{"window":"W","generation":-2,"acts":[]}})",
                "invalid value: integer `-2`, expected u64"});
  // Positionally the second element is the generation, not the element.
  expect_fails({R"({"op":"act","args":["Setup","e3"]})", "invalid type: string \"e3\", expected u64"});
}

TEST(ReadCuOp, FieldKindsAndDefaults) {
  const ReadCase cases[] = {
      {R"({"op":"act","args":{"window":"W","element":"e1","verb":"click"}})", act("W", std::nullopt, "e1", "click")},
      {R"({"op":"act","args":{"window":"","element":"","verb":"","value":""}})", act("", std::nullopt, "", "")},
  };
  for (const ReadCase& c : cases) expect_reads(c);

  const OpFailCase fails[] = {
      {R"({"op":"act","args":{"window":"W","element":"e1","verb":"click","value":null}})",
       "invalid type: null, expected a string"},
      {R"({"op":"act","args":{"window":"W","element":"e1","verb":"click","background":1}})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"op":"act","args":{"window":"W","element":"e1","verb":"click","background":null}})",
       "invalid type: null, expected a boolean"},
      {R"({"op":"finish","args":{"ok":"true"}})", "invalid type: string \"true\", expected a boolean"},
      {R"({"op":"finish","args":{"text":null}})", "invalid type: null, expected a string"},
      {R"({"op":"request_reboot","args":{"message":7}})", "invalid type: integer `7`, expected a string"},
      {R"({"op":"mac_setting","args":{"domain":"d","key":"k","kind":"b","machine_scope":0}})",
       "invalid type: integer `0`, expected a boolean"},
      {R"({"op":"run_readonly","args":{"script":["x"]}})", "invalid type: sequence, expected a string"},
      {R"({"op":"launch","args":{}})", "missing field `app`"},
      {R"({"op":"observe","args":{"Window":"W"}})", "missing field `window`"},
      {R"({"op":"apply_change","args":{"value":"v"}})", "missing field `hive`"},
      {R"({"op":"apply_change","args":{"hive":"H","subkey":"S","kind":"k"}})", "missing field `name`"},
      {R"({"op":"batch","args":{"window":"W"}})", "missing field `acts`"},
      {R"({"op":"batch","args":{"window":"W","acts":{}}})", "invalid type: map, expected a sequence"},
      {R"({"op":"batch","args":{"window":"W","acts":null}})", "invalid type: null, expected a sequence"},
      {R"({"op":"batch","args":{"window":"W","acts":[5]}})", "invalid type: integer `5`, expected struct CuBatchAct"},
      {R"({"op":"batch","args":{"window":"W","acts":[{"element":"e1","verb":"click"},{"verb":"click"}]}})",
       "missing field `element`"},
  };
  for (const OpFailCase& c : fails) expect_fails(c);
}

// Members are judged in byte order of their names; a missing field only once
// every present one is sound, the first in declaration order.
TEST(ReadCuOp, FaultPrecedenceInsideAPayload) {
  const OpFailCase cases[] = {
      {R"({"op":"act","args":{"element":5}})", "invalid type: integer `5`, expected a string"},
      {R"({"op":"act","args":{"window":5,"element":6}})", "invalid type: integer `6`, expected a string"},
      {R"({"op":"act","args":{"background":1,"element":6}})", "invalid type: integer `1`, expected a boolean"},
      {R"({"op":"act","args":{"verb":"click"}})", "missing field `window`"},
      {R"({"op":"act","args":{"window":"W","value":"v"}})", "missing field `element`"},
      {R"({"op":"act","args":{"window":"W","element":"e1"}})", "missing field `verb`"},
      {R"({"op":"act","args":{"verb":"click","window":"W","generation":-1}})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"op":"batch","args":{"acts":[{"verb":1}],"window":5}})", "invalid type: integer `1`, expected a string"},
      {R"({"op":"service_control","args":{"action":"restart","service":5}})",
       "unknown variant `restart`, expected `start` or `stop`"},
      {R"(["act",[5,"x"]])", "invalid type: integer `5`, expected a string"},
  };
  for (const OpFailCase& c : cases) expect_fails(c);
}

TEST(ReadCuOp, ServiceAction) {
  const ReadCase cases[] = {
      {R"({"op":"service_control","args":{"service":"S","action":{"stop":null}}})",
       CuServiceControl{"S", CuServiceAction::Stop}},
      // Inside "args" an empty object stands for the unit value too.
      {R"({"op":"service_control","args":{"service":"S","action":{"stop":{}}}})",
       CuServiceControl{"S", CuServiceAction::Stop}},
      {R"({"op":"service_control","args":["S",{"start":{}}]})", CuServiceControl{"S", CuServiceAction::Start}},
      {R"(["service_control",["S",{"stop":null}]])", CuServiceControl{"S", CuServiceAction::Stop}},
  };
  for (const ReadCase& c : cases) expect_reads(c);

  const OpFailCase fails[] = {
      {R"({"op":"service_control","args":{"service":"S","action":"restart"}})",
       "unknown variant `restart`, expected `start` or `stop`"},
      {R"({"op":"service_control","args":{"service":"S","action":"Stop"}})",
       "unknown variant `Stop`, expected `start` or `stop`"},
      {R"({"op":"service_control","args":{"service":"S","action":{"Stop":{}}}})",
       "unknown variant `Stop`, expected `start` or `stop`"},
      {R"(["service_control",["S",{"stop":{}}]])", "invalid type: map, expected unit"},
      {R"(["service_control",{"service":"S","action":{"stop":{}}}])", "invalid type: map, expected unit"},
      {R"({"op":"service_control","args":{"service":"S","action":{"stop":{"a":1}}}})",
       "invalid type: map, expected unit"},
      {R"({"op":"service_control","args":{"service":"S","action":{"stop":[]}}})",
       "invalid type: sequence, expected unit"},
      {R"({"op":"service_control","args":{"service":"S","action":{"stop":false}}})",
       "invalid type: boolean `false`, expected unit"},
      {R"({"op":"service_control","args":{"service":"S","action":{}}})",
       "invalid value: map, expected map with a single key"},
      {R"({"op":"service_control","args":{"service":"S","action":{"start":null,"stop":null}}})",
       "invalid value: map, expected map with a single key"},
      {R"({"op":"service_control","args":{"service":"S","action":1}})",
       "invalid type: integer `1`, expected string or map"},
      {R"({"op":"service_control","args":{"service":"S","action":null}})",
       "invalid type: null, expected string or map"},
      {R"({"op":"service_control","args":{"service":"S"}})", "missing field `action`"},
  };
  for (const OpFailCase& c : fails) expect_fails(c);
}

TEST(ReadCuOp, TextsAreKeptExactly) {
  const ReadCase cases[] = {
      {R"({"op":"launch","args":{"app":"  caf\u00e9 \"x\"\\ \t "}})", CuLaunch{"  caf\xC3\xA9 \"x\"\\ \t "}},
      {R"({"op":"run_readonly","args":{"script":"\u0000a"}})", CuScript{std::string("\0a", 2)}},
  };
  for (const ReadCase& c : cases) expect_reads(c);
}

}  // namespace
}  // namespace agent_core
