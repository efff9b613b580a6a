// Reading verbs: both forms, the tag's place, field conversions, and which
// fault is reported first.
#include <gtest/gtest.h>

#include <string>

#include "common/json.h"
#include "elevation-protocol/request.h"
#include "test_util.h"
#include "verb_samples.h"

namespace elevation {
namespace {

using testing::fault_of;

common::Result<Verb> verb_from(std::string_view text) {
  common::json::Reader reader(text);
  auto verb = read_verb(reader);
  if (!verb) return verb;
  if (auto st = reader.finish(); !st) return std::move(st).error();
  return verb;
}

std::string all_tags() {
  std::string out = "one of ";
  for (std::size_t i = 0; i < kVerbTags.size(); ++i) out += (i ? ", `" : "`") + std::string(kVerbTags[i]) + "`";
  return out;
}

TEST(VerbReader, EveryVerbReadsFromItsCanonicalText) {
  const auto samples = testing::verb_samples();
  ASSERT_EQ(samples.size(), kVerbCount);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(samples[i].verb.index(), i);
    auto verb = verb_from(samples[i].canonical);
    ASSERT_TRUE(verb.ok()) << samples[i].canonical << ": " << verb.error().text;
    EXPECT_EQ(*verb, samples[i].verb) << samples[i].canonical;
    EXPECT_EQ(verb_tag(*verb), kVerbTags[i]);
  }
}

TEST(VerbReader, TagMayStandAnywhereAndMembersInAnyOrder) {
  const ServiceControl expected{"Spooler", ServiceControlAction::Stop};
  for (const char* text : {
           R"({"verb":"service_control","service":"Spooler","action":"stop"})",
           R"({"action":"stop","service":"Spooler","verb":"service_control"})",
           R"({"service":"Spooler","verb":"service_control","action":{"stop":null}})",
           R"( { "action" : "stop" ,
                "service":"Spooler", "verb":"service_control" } )",
       }) {
    auto verb = verb_from(text);
    ASSERT_TRUE(verb.ok()) << text << ": " << verb.error().text;
    EXPECT_EQ(*verb, Verb{expected}) << text;
  }
}

TEST(VerbReader, MembersNamingNoFieldAreIgnored) {
  auto verb = verb_from(
      R"({"x":{"a":[1,2,{}]},"verb":"enable_firewall","x":[null],"service":5,"expires_unix":7,"Expires_unix":"no"})");
  ASSERT_TRUE(verb.ok()) << verb.error().text;
  EXPECT_EQ(*verb, Verb{EnableFirewall{7}});
}

TEST(VerbReader, ArrayFormReadsLikeTheObjectForm) {
  struct Case {
    const char* json;
    Verb expected;
  };
  const Case cases[] = {
      {R"(["service_control","Spooler","manual"])", ServiceControl{"Spooler", ServiceControlAction::Manual}},
      {R"(["enable_firewall",9])", EnableFirewall{9}},
      {R"(["package_action","uninstall",3,"winget","Id",null,"src"])",
       PackageAction{InstallOperation::Uninstall, 3, "winget", "Id", std::nullopt, "src"}},
      {R"(["apply_qualified_windows_configuration",1,"d",[["S","N","delete"]],false])",
       ApplyQualifiedWindowsConfiguration{1, "d", {{"S", "N", QualifiedOperationKind::Delete, ""}}, false}},
  };
  for (const auto& c : cases) {
    auto verb = verb_from(c.json);
    ASSERT_TRUE(verb.ok()) << c.json << ": " << verb.error().text;
    EXPECT_EQ(*verb, c.expected) << c.json;
  }
}

TEST(VerbReader, PackageVersionAbsentNullOrEmpty) {
  const char* base =
      R"({"verb":"package_action","operation":"install","expires_unix":1,"provider":"p","package_id":"i","source":"s")";
  auto absent = verb_from(std::string(base) + "}");
  auto null = verb_from(std::string(base) + R"(,"version":null})");
  auto empty = verb_from(std::string(base) + R"(,"version":""})");
  ASSERT_TRUE(absent.ok() && null.ok() && empty.ok());
  EXPECT_EQ(std::get<PackageAction>(*absent).version, std::nullopt);
  EXPECT_EQ(std::get<PackageAction>(*null).version, std::nullopt);
  EXPECT_EQ(std::get<PackageAction>(*empty).version, std::optional<std::string>(""));
  EXPECT_EQ(fault_of(verb_from(std::string(base) + R"(,"version":1})")),
            "invalid type: integer `1`, expected a string");
}

struct VerbFault {
  std::string json;
  std::string error;
};

TEST(VerbReader, TagFaults) {
  const VerbFault cases[] = {
      {"{}", "missing field `verb`"},
      {"[]", "missing field `verb`"},
      {R"({"expires_unix":1})", "missing field `verb`"},
      {R"({"verb":"enable_firewall","verb":"enable_firewall","expires_unix":1})", "duplicate field `verb`"},
      {R"({"verb":"Enable_firewall","expires_unix":1})", "unknown variant `Enable_firewall`, expected " + all_tags()},
      {R"({"verb":" enable_firewall","expires_unix":1})", "unknown variant ` enable_firewall`, expected " + all_tags()},
      {R"(["nope"])", "unknown variant `nope`, expected " + all_tags()},
      {R"({"verb":9,"expires_unix":1})", "invalid type: integer `9`, expected variant identifier"},
      {R"({"verb":null})", "invalid type: null, expected variant identifier"},
      {R"({"verb":{"enable_firewall":null}})", "invalid type: map, expected variant identifier"},
      {R"([["enable_firewall"],1])", "invalid type: sequence, expected variant identifier"},
      {R"("enable_firewall")", "invalid type: string \"enable_firewall\", expected internally tagged enum Verb"},
      {"5", "invalid type: integer `5`, expected internally tagged enum Verb"},
      {"null", "invalid type: null, expected internally tagged enum Verb"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault_of(verb_from(c.json)), c.error) << c.json;
}

TEST(VerbReader, FieldFaults) {
  const std::string wifi =
      R"({"verb":"install_managed_wifi","expires_unix":1,"network_id":"n","ssid":"s","passphrase":"p","security":"wpa2_personal")";
  const std::string qualified =
      R"({"verb":"apply_qualified_windows_configuration","expires_unix":1,"qualification_digest":"d")";
  const std::string bundle =
      R"({"verb":"update_agent_bundle","expires_unix":1,"replaces_sha256":"r","staged_path":"p","sha256":"s","signer_thumbprint":"t","upgrade_code":"u"})";
  const VerbFault cases[] = {
      {wifi + "}", "missing field `hidden`"},
      {wifi + R"(,"hidden":"true"})", "invalid type: string \"true\", expected a boolean"},
      {wifi + R"(,"hidden":1})", "invalid type: integer `1`, expected a boolean"},
      {wifi + R"(,"hidden":true})", ""},
      {qualified + R"(,"operations":[],"restore_after_verification":false})", ""},
      {qualified + R"(,"restore_after_verification":false})", "missing field `operations`"},
      {qualified + R"(,"operations":[]})", "missing field `restore_after_verification`"},
      {qualified + R"(,"operations":{},"restore_after_verification":false})", "invalid type: map, expected a sequence"},
      {qualified + R"(,"operations":[5],"restore_after_verification":false})",
       "invalid type: integer `5`, expected struct QualifiedRegistryOperation"},
      {bundle, "missing field `version`"},
      {R"({"verb":"update_agent","expires_unix":1})", "missing field `version`"},
      {R"({"verb":"apply_change_hklm","subkey":"s","name":"n","kind":"k"})", "missing field `value`"},
      {R"({"verb":"apply_change_hklm","subkey":"s","name":"n","kind":"k","value":null})",
       "invalid type: null, expected a string"},
      {R"({"verb":"enable_firewall","expires_unix":1,"expires_unix":1})", "duplicate field `expires_unix`"},
      {R"({"verb":"service_control","service":"a","action":"start","service":"a"})", "duplicate field `service`"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault_of(verb_from(c.json)), c.error) << c.json;
}

TEST(VerbReader, NumberRanges) {
  auto expiry = [](const std::string& n) {
    return fault_of(verb_from(R"({"verb":"enable_firewall","expires_unix":)" + n + "}"));
  };
  auto minutes = [](const std::string& n) {
    return fault_of(
        verb_from(R"({"verb":"set_machine_inactivity_lock","expires_unix":1,"maximum_inactivity_minutes":)" + n + "}"));
  };
  EXPECT_EQ(expiry("0"), "");
  EXPECT_EQ(expiry("-60"), "");
  EXPECT_EQ(expiry("9223372036854775807"), "");
  EXPECT_EQ(expiry("-9223372036854775808"), "");
  EXPECT_EQ(expiry("9223372036854775808"), "invalid value: integer `9223372036854775808`, expected i64");
  EXPECT_EQ(expiry("1.0"), "invalid type: floating point `1.0`, expected i64");
  EXPECT_EQ(expiry("1e3"), "invalid type: floating point `1000.0`, expected i64");
  EXPECT_EQ(expiry("-0"), "invalid type: floating point `-0.0`, expected i64");
  EXPECT_EQ(expiry("\"5\""), "invalid type: string \"5\", expected i64");
  EXPECT_EQ(minutes("65535"), "");
  EXPECT_EQ(minutes("0"), "");
  EXPECT_EQ(minutes("65536"), "invalid value: integer `65536`, expected u16");
  EXPECT_EQ(minutes("-1"), "invalid value: integer `-1`, expected u16");
  EXPECT_EQ(minutes("30.0"), "invalid type: floating point `30.0`, expected u16");

  auto max = verb_from(R"({"verb":"enable_firewall","expires_unix":9223372036854775807})");
  ASSERT_TRUE(max.ok());
  ASSERT_TRUE(std::holds_alternative<EnableFirewall>(*max));
  EXPECT_EQ(std::get<EnableFirewall>(*max).expires_unix, INT64_MAX);
}

TEST(VerbReader, ArrayLengthFaults) {
  const VerbFault cases[] = {
      {R"(["service_control","svc"])",
       "invalid length 1, expected struct variant Verb::ServiceControl with 2 elements"},
      {R"(["service_control","svc","start","x"])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["enable_firewall"])", "invalid length 0, expected struct variant Verb::EnableFirewall with 1 element"},
      {R"(["enable_firewall",1,2])", "invalid length 2, expected 1 element in sequence"},
      // Every field needs its element, the optional version included.
      {R"(["package_action","install",1,"p","i"])",
       "invalid length 4, expected struct variant Verb::PackageAction with 6 elements"},
      // Conversion faults of the elements present come before the length.
      {R"(["service_control",5])", "invalid type: integer `5`, expected a string"},
      {R"(["service_control","svc","go","x"])",
       "unknown variant `go`, expected one of `start`, `stop`, `disable`, `manual`, `auto`"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault_of(verb_from(c.json)), c.error) << c.json;
}

TEST(VerbReader, FirstFaultInTextOrder) {
  const VerbFault cases[] = {
      // Field faults in the document order of their members.
      {R"({"verb":"service_control","action":"bogus","service":1})",
       "unknown variant `bogus`, expected one of `start`, `stop`, `disable`, `manual`, `auto`"},
      {R"({"verb":"service_control","service":1,"action":"bogus"})", "invalid type: integer `1`, expected a string"},
      // A field fault comes before a missing field.
      {R"({"verb":"install_managed_wifi","hidden":"true"})", "invalid type: string \"true\", expected a boolean"},
      // Faults met while the object is scanned come before any field fault.
      {R"({"service":1,"verb":"nope"})", "unknown variant `nope`, expected " + all_tags()},
      {R"({"service":1,"action":"x"})", "missing field `verb`"},
      {R"({"verb":"service_control","service":1,"x":[1,2})", "expected `,` or `]`"},
      {R"({"service":1,"verb":"service_control","verb":"x"})", "duplicate field `verb`"},
  };
  for (const auto& c : cases) EXPECT_EQ(fault_of(verb_from(c.json)), c.error) << c.json;
}

TEST(VerbReader, FaultsCarryTheirPosition) {
  auto verb = verb_from("{\"verb\":\"enable_firewall\",\n \"expires_unix\": 1.5\n}");
  ASSERT_FALSE(verb.ok());
  // Field faults are found once the verb object has closed.
  EXPECT_EQ(verb.error().text, "invalid type: floating point `1.5`, expected i64 at line 3 column 1");
  verb = verb_from("{\"verb\":\n  7}");
  ASSERT_FALSE(verb.ok());
  EXPECT_EQ(verb.error().text, "invalid type: integer `7`, expected variant identifier at line 2 column 3");
}

}  // namespace
}  // namespace elevation
