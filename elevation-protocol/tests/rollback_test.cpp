// Rollback items: built from snapshot facts, written compactly, read strictly.
#include "elevation-protocol/rollback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace elevation {
namespace {

TEST(RollbackItem, FromSnapshotFacts) {
  const std::uint8_t data[] = {0, 171};
  const auto item = rollback_item_from_snapshot("SOFTWARE\\X", "V", true, 3, data);
  EXPECT_EQ(item, (QualifiedRollbackItem{"SOFTWARE\\X", "V", true, 3, "00ab"}));

  // A missing value carries no type and no data, whatever the snapshot held.
  const std::uint8_t stale[] = {1, 2, 3, 4};
  EXPECT_EQ(rollback_item_from_snapshot("S", "N", false, 4, stale), (QualifiedRollbackItem{"S", "N", false, 0, ""}));
  EXPECT_EQ(rollback_item_from_snapshot("S", "N", false, 0, {}), (QualifiedRollbackItem{"S", "N", false, 0, ""}));
}

TEST(RollbackList, CompactTextInFieldOrder) {
  const std::vector<QualifiedRollbackItem> items = {
      {"SOFTWARE\\Policies\\X", "Enabled", true, 4, "01000000"},
      {"SOFTWARE\\Y", "Gone", false, 0, ""},
  };
  EXPECT_EQ(rollback_items_to_json(items),
            R"([{"subkey":"SOFTWARE\\Policies\\X","name":"Enabled","existed":true,"typ":4,"bytes_hex":"01000000"},)"
            R"({"subkey":"SOFTWARE\\Y","name":"Gone","existed":false,"typ":0,"bytes_hex":""}])");
  EXPECT_EQ(rollback_items_to_json({}), "[]");
  auto back = rollback_items_from_json(rollback_items_to_json(items));
  ASSERT_TRUE(back.ok()) << back.error().text;
  EXPECT_EQ(*back, items);
}

TEST(RollbackList, AcceptedForms) {
  auto list = rollback_items_from_json(
      " [ {\"typ\":4294967295,\"bytes_hex\":\"zz\",\"name\":\"n\",\"existed\":true,\"subkey\":\"s\"},"
      "[\"s2\",\"n2\",false,0,\"\"] ]\n");
  ASSERT_TRUE(list.ok()) << list.error().text;
  EXPECT_EQ(*list,
            (std::vector<QualifiedRollbackItem>{{"s", "n", true, 4294967295u, "zz"}, {"s2", "n2", false, 0, ""}}));
  auto empty = rollback_items_from_json("[]");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

TEST(RollbackList, AnyFaultRejectsTheWholeList) {
  const std::string ok_item = R"({"subkey":"s","name":"n","existed":true,"typ":1,"bytes_hex":""})";
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"{}", "invalid type: map, expected a sequence"},
      {"", "EOF while parsing a value"},
      {"[" + ok_item + R"(,{"subkey":"s","name":"n","existed":true,"typ":1,"bytes_hex":"","x":0}])",
       "unknown field `x`, expected one of `subkey`, `name`, `existed`, `typ`, `bytes_hex`"},
      {R"([{"subkey":"s","name":"n","existed":true,"bytes_hex":""}])", "missing field `typ`"},
      {R"([{"subkey":"s","subkey":"s","name":"n","existed":true,"typ":1,"bytes_hex":""}])", "duplicate field `subkey`"},
      {R"([{"subkey":"s","name":"n","existed":true,"typ":-1,"bytes_hex":""}])",
       "invalid value: integer `-1`, expected u32"},
      {R"([{"subkey":"s","name":"n","existed":true,"typ":4294967296,"bytes_hex":""}])",
       "invalid value: integer `4294967296`, expected u32"},
      {R"([{"subkey":"s","name":"n","existed":true,"typ":1.0,"bytes_hex":""}])",
       "invalid type: floating point `1.0`, expected u32"},
      {R"([{"subkey":"s","name":"n","existed":"true","typ":1,"bytes_hex":""}])",
       "invalid type: string \"true\", expected a boolean"},
      {R"([{"subkey":null,"name":"n","existed":true,"typ":1,"bytes_hex":""}])",
       "invalid type: null, expected a string"},
      {R"([["s","n",true,1]])", "invalid length 4, expected struct QualifiedRollbackItem with 5 elements"},
      {R"([["s","n",true,1,"",""]])", "trailing characters"},
      {R"(["s"])", "invalid type: string \"s\", expected struct QualifiedRollbackItem"},
      {"[" + ok_item + "] x", "trailing characters"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::fault_of(rollback_items_from_json(c.text)), c.error) << c.text;
  }
}

}  // namespace
}  // namespace elevation
