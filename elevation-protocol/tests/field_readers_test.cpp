// The field enumerations and the qualified registry operations, read from
// scanned values.
#include "field_readers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "content.h"
#include "elevation-protocol/field_enums.h"
#include "enum_names.h"
#include "test_util.h"

namespace elevation {
namespace {

Content scan(std::string_view text) {
  common::json::Reader reader(text);
  auto c = read_content(reader);
  EXPECT_TRUE(c.ok()) << text << ": " << (c.ok() ? "" : c.error().text);
  EXPECT_TRUE(reader.finish().ok()) << text;
  return c.ok() ? std::move(*c) : Content{};
}

template <typename T>
std::string read_text(std::string_view json, T& out) {
  auto st = read_field(scan(json), out);
  return st.ok() ? std::string() : st.error().text;
}

TEST(FieldEnums, EveryNameReadsAsItsValueInBothForms) {
  auto check = [](auto value) {
    using E = decltype(value);
    const std::string name(enum_name(value));
    E plain{}, unit_null{}, unit_map{};
    EXPECT_EQ(read_text("\"" + name + "\"", plain), "");
    EXPECT_EQ(read_text("{\"" + name + "\":null}", unit_null), "");
    EXPECT_EQ(read_text("{\"" + name + "\":{}}", unit_map), "");
    EXPECT_EQ(plain, value);
    EXPECT_EQ(unit_null, value);
    EXPECT_EQ(unit_map, value);
  };
  for (auto v : {InstallOperation::Install, InstallOperation::Uninstall}) check(v);
  for (auto v : {ServiceControlAction::Start, ServiceControlAction::Stop, ServiceControlAction::Disable,
                 ServiceControlAction::Manual, ServiceControlAction::Auto}) {
    check(v);
  }
  for (auto v : {WifiSecurity::Wpa2Personal, WifiSecurity::Wpa2Wpa3Personal}) check(v);
  for (auto v : {ExternalStorageMode::Allow, ExternalStorageMode::DenyWrite, ExternalStorageMode::DenyAll}) check(v);
  for (auto v : {QualifiedOperationKind::SetDword, QualifiedOperationKind::SetString, QualifiedOperationKind::Delete}) {
    check(v);
  }
  EXPECT_EQ(enum_name(ServiceControlAction::Auto), "auto");
  EXPECT_EQ(enum_name(ExternalStorageMode::DenyWrite), "deny_write");
  EXPECT_EQ(enum_name(WifiSecurity::Wpa2Wpa3Personal), "wpa2_wpa3_personal");
}

struct EnumFault {
  const char* json;
  const char* error;
};

TEST(FieldEnums, FaultsCarryTheFoundValueAndTheExpectedNames) {
  const EnumFault install[] = {
      {R"({"uninstall":1})", "invalid type: integer `1`, expected unit"},
      {R"({"uninstall":[]})", "invalid type: sequence, expected unit"},
      {R"({"uninstall":{"a":null}})", "invalid type: map, expected unit"},
      {R"({"remove":1})", "unknown variant `remove`, expected `install` or `uninstall`"},
      {R"("Install")", "unknown variant `Install`, expected `install` or `uninstall`"},
      {R"(" install")", "unknown variant ` install`, expected `install` or `uninstall`"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"install":null,"uninstall":null})", "invalid value: map, expected map with a single key"},
      // A repeated key still makes two members.
      {R"({"install":null,"install":null})", "invalid value: map, expected map with a single key"},
      {"true", "invalid type: boolean `true`, expected string or map"},
      {"-2", "invalid type: integer `-2`, expected string or map"},
      {"1.5", "invalid type: floating point `1.5`, expected string or map"},
  };
  for (const auto& c : install) {
    InstallOperation v{};
    EXPECT_EQ(read_text(c.json, v), c.error) << c.json;
  }
  ServiceControlAction action{};
  EXPECT_EQ(read_text(R"("Start")", action),
            "unknown variant `Start`, expected one of `start`, `stop`, `disable`, `manual`, `auto`");
  WifiSecurity security{};
  EXPECT_EQ(read_text(R"("wpa3")", security),
            "unknown variant `wpa3`, expected `wpa2_personal` or `wpa2_wpa3_personal`");
  ExternalStorageMode mode{};
  EXPECT_EQ(read_text(R"({})", mode), "invalid value: map, expected map with a single key");
  EXPECT_EQ(read_text(R"({"allow":null,"deny_all":null})", mode), "invalid value: map, expected map with a single key");
  QualifiedOperationKind kind{};
  EXPECT_EQ(read_text("null", kind), "invalid type: null, expected string or map");
  EXPECT_EQ(read_text(R"(["delete"])", kind), "invalid type: sequence, expected string or map");
}

struct OpsCase {
  const char* json;
  const char* error;  // "" when the list reads
  std::vector<QualifiedRegistryOperation> ops;
};

TEST(QualifiedOperations, ReadingRules) {
  using K = QualifiedOperationKind;
  const OpsCase cases[] = {
      {"[]", "", {}},
      {R"([{"subkey":"S","name":"N","kind":"set_dword","value":"1"}])", "", {{"S", "N", K::SetDword, "1"}}},
      // Any member order; other members skipped whatever they hold.
      {R"([{"value":"v","x":[1,{"y":[]}],"kind":{"delete":null},"name":"N","x":2,"subkey":"S"}])",
       "",
       {{"S", "N", K::Delete, "v"}}},
      {R"([{"subkey":"S","name":"N","kind":"delete"}])", "", {{"S", "N", K::Delete, ""}}},
      {R"([["S","N","set_string"],["T","M","set_dword","7"]])",
       "",
       {{"S", "N", K::SetString, ""}, {"T", "M", K::SetDword, "7"}}},
      {R"({})", "invalid type: map, expected a sequence", {}},
      {R"("x")", "invalid type: string \"x\", expected a sequence", {}},
      {R"([{"subkey":"S","name":"N","kind":"delete","value":null}])", "invalid type: null, expected a string", {}},
      {R"([{"subkey":"S","name":"N","name":"M","kind":"delete"}])", "duplicate field `name`", {}},
      {R"([{"subkey":"S"}])", "missing field `name`", {}},
      {R"([{"name":"N","kind":"delete"}])", "missing field `subkey`", {}},
      {R"([{"subkey":"S","name":"N"}])", "missing field `kind`", {}},
      // The first fault in document order wins.
      {R"([{"name":1,"name":"N"}])", "invalid type: integer `1`, expected a string", {}},
      {R"([{"name":"N","name":"M"}])", "duplicate field `name`", {}},
      {R"([{"kind":"drop","subkey":5}])",
       "unknown variant `drop`, expected one of `set_dword`, `set_string`, `delete`",
       {}},
      {R"([["S","N"]])", "invalid length 2, expected struct QualifiedRegistryOperation with 4 elements", {}},
      {R"([[]])", "invalid length 0, expected struct QualifiedRegistryOperation with 4 elements", {}},
      {R"([["S",1]])", "invalid type: integer `1`, expected a string", {}},
      {R"([["S","N","delete","","x"]])", "invalid length 5, expected 4 elements in sequence", {}},
      {R"([{"subkey":"S","name":"N","kind":"delete"},7])",
       "invalid type: integer `7`, expected struct QualifiedRegistryOperation",
       {}},
      {R"(["x"])", "invalid type: string \"x\", expected struct QualifiedRegistryOperation", {}},
      {R"([null])", "invalid type: null, expected struct QualifiedRegistryOperation", {}},
  };
  for (const auto& c : cases) {
    std::vector<QualifiedRegistryOperation> ops;
    EXPECT_EQ(read_text(c.json, ops), c.error) << c.json;
    if (*c.error == '\0') {
      EXPECT_EQ(ops, c.ops) << c.json;
    }
  }
}

TEST(Content, KeepsRepeatedMembersInDocumentOrder) {
  Content c = scan(R"({"b":1,"a":[true,null],"b":"x"})");
  ASSERT_EQ(c.shape, Content::Shape::Map);
  ASSERT_EQ(c.members.size(), 3u);
  EXPECT_EQ(c.members[0].key, "b");
  EXPECT_EQ(c.members[1].key, "a");
  EXPECT_EQ(c.members[2].key, "b");
  EXPECT_EQ(describe(c.members[1].value), "sequence");
  EXPECT_EQ(describe(c.members[2].value), "string \"x\"");
  EXPECT_EQ(describe(c), "map");
}

}  // namespace
}  // namespace elevation
