// The signed text: built from the request as read, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "elevation-protocol/request.h"
#include "elevation-protocol/signing.h"
#include "verb_samples.h"

namespace elevation {
namespace {

TEST(CanonicalText, EveryVerbWritesItsFieldsInOrder) {
  for (const auto& sample : testing::verb_samples()) {
    EXPECT_EQ(canonical_verb_json(sample.verb), sample.canonical);
  }
}

TEST(CanonicalText, SigningTextOfTheExampleRequest) {
  EXPECT_EQ(elevation_signing_text(ElevRequest{"j7", EnableFirewall{900}, ""}),
            R"(elev|j7|{"verb":"enable_firewall","expires_unix":900})");
}

TEST(CanonicalText, OpIdEntersUnchanged) {
  EXPECT_EQ(elevation_signing_text(ElevRequest{"a|b\"é", WindowsUpdateInstall{-3}, "sig"}),
            "elev|a|b\"\xC3\xA9|{\"verb\":\"windows_update_install\",\"expires_unix\":-3}");
  EXPECT_EQ(elevation_signing_text(ElevRequest{"", EnableBitlocker{0}, ""}),
            R"(elev||{"verb":"enable_bitlocker","expires_unix":0})");
}

TEST(CanonicalText, PackageVersionAbsentNullAndEmpty) {
  const std::string head =
      R"({"verb":"package_action","operation":"install","expires_unix":1,"provider":"p","package_id":"i",)";
  auto text_of = [](const std::string& body) {
    auto request = read_elev_request(R"({"op_id":"o","signature":"","verb":)" + body + "}");
    EXPECT_TRUE(request.ok()) << body << ": " << (request.ok() ? "" : request.error().text);
    return request.ok() ? canonical_verb_json(request->verb) : std::string();
  };
  const std::string with_null = head + R"("version":null,"source":"s"})";
  EXPECT_EQ(text_of(head + R"("source":"s"})"), with_null);
  EXPECT_EQ(text_of(head + R"("source":"s","version":null})"), with_null);
  EXPECT_EQ(text_of(head + R"("source":"s","version":""})"), head + R"("version":"","source":"s"})");
}

TEST(CanonicalText, RewrittenFromTheReadForm) {
  // Other order, unknown keys, escapes and enumeration forms of the request
  // all come out in the one canonical form.
  auto request = read_elev_request(
      R"({"op_id":"o","signature":"","verb":{"service":"a\/b\u0041\u00e9","extra":1,"action":{"auto":null},"verb":"service_control"}})");
  ASSERT_TRUE(request.ok()) << request.error().text;
  EXPECT_EQ(canonical_verb_json(request->verb),
            "{\"verb\":\"service_control\",\"service\":\"a/bA\xC3\xA9\",\"action\":\"auto\"}");

  auto qualified = read_elev_request(
      R"({"op_id":"o","signature":"","verb":{"verb":"apply_qualified_windows_configuration","restore_after_verification":false,"operations":[],"qualification_digest":"d","expires_unix":1}})");
  ASSERT_TRUE(qualified.ok()) << qualified.error().text;
  EXPECT_EQ(
      canonical_verb_json(qualified->verb),
      R"({"verb":"apply_qualified_windows_configuration","expires_unix":1,"qualification_digest":"d","operations":[],"restore_after_verification":false})");

  auto ops = read_elev_request(
      R"({"op_id":"o","signature":"","verb":{"verb":"apply_qualified_windows_configuration","expires_unix":1,"qualification_digest":"d","restore_after_verification":true,"operations":[{"kind":{"delete":{}},"name":"N","subkey":"S"},["T","M","set_string","v"]]}})");
  ASSERT_TRUE(ops.ok()) << ops.error().text;
  EXPECT_EQ(
      canonical_verb_json(ops->verb),
      R"({"verb":"apply_qualified_windows_configuration","expires_unix":1,"qualification_digest":"d","operations":[{"subkey":"S","name":"N","kind":"delete","value":""},{"subkey":"T","name":"M","kind":"set_string","value":"v"}],"restore_after_verification":true})");
}

TEST(CanonicalText, StringsUseTheCompactEscapes) {
  const std::string raw = std::string("q\"b\\/\b\f\n\r\t") + '\x01' + '\x1f' + '\x7f' + "\xE2\x82\xAC";
  EXPECT_EQ(canonical_verb_json(Verb{RemoveLocalAdministrator{-9223372036854775807 - 1, raw}}),
            "{\"verb\":\"remove_local_administrator\",\"expires_unix\":-9223372036854775808,\"principal_id\":"
            "\"q\\\"b\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xE2\x82\xAC\"}");
}

}  // namespace
}  // namespace elevation
