// The signature check: published Ed25519 vectors with the verdicts of a strict
// verifier, the base64 rules, and requests signed with a fresh key.
#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/base64.h"
#include "common/hex.h"
#include "common/json.h"
#include "elevation-protocol/request.h"
#include "elevation-protocol/signing.h"
#include "test_util.h"

namespace elevation {
namespace {

namespace json = common::json;

const std::string kVectors = std::string(KX_SOURCE_DIR) + "/../shared/vectors/ed25519/";

json::Value load(const std::string& name) {
  std::ifstream in(kVectors + name, std::ios::binary);
  EXPECT_TRUE(in) << "missing vector file " << kVectors + name;
  std::stringstream text;
  text << in.rdbuf();
  auto value = json::parse(text.str());
  EXPECT_TRUE(value.ok()) << name << ": " << (value.ok() ? "" : value.error().text);
  return value.ok() ? std::move(*value) : json::Value();
}

std::vector<std::uint8_t> unhex(const json::Value& v) {
  auto bytes = common::hex_decode(*v.as_string());
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? *bytes : std::vector<std::uint8_t>{};
}

std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

VerificationKey key_of(const std::vector<std::uint8_t>& bytes) {
  VerificationKey key;
  EXPECT_EQ(bytes.size(), key.bytes.size());
  std::copy_n(bytes.begin(), std::min(bytes.size(), key.bytes.size()), key.bytes.begin());
  return key;
}

TEST(Ed25519Vectors, Rfc8032SectionSevenOne) {
  const json::Value cases = load("rfc8032/rfc8032_7.1_ed25519.json");
  ASSERT_NE(cases.as_array(), nullptr);
  ASSERT_EQ(cases.as_array()->size(), 5u);
  for (const json::Value& c : *cases.as_array()) {
    const std::string name = *c.find("name")->as_string();
    const auto pk = unhex(*c.find("public_key"));
    const auto msg = as_text(unhex(*c.find("message")));
    const auto sig = unhex(*c.find("signature"));
    EXPECT_TRUE(verify_ed25519(key_of(pk), msg, sig)) << name;
    EXPECT_FALSE(verify_ed25519(key_of(pk), msg + "x", sig)) << name;

    // Signing with the secret key reproduces the published signature.
    const auto seed = unhex(*c.find("secret_key"));
    unsigned char derived_pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    ASSERT_EQ(crypto_sign_seed_keypair(derived_pk, sk, seed.data()), 0);
    EXPECT_EQ(std::vector<std::uint8_t>(derived_pk, derived_pk + 32), pk) << name;
    std::vector<std::uint8_t> mine(crypto_sign_BYTES);
    crypto_sign_detached(mine.data(), nullptr, reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), sk);
    EXPECT_EQ(mine, sig) << name;
  }
}

TEST(Ed25519Vectors, WycheproofAcceptsExactlyTheValidOnes) {
  const json::Value doc = load("wycheproof/ed25519_test.json");
  const json::Array* groups = doc.find("testGroups") ? doc.find("testGroups")->as_array() : nullptr;
  ASSERT_NE(groups, nullptr);
  std::size_t seen = 0;
  for (const json::Value& group : *groups) {
    const VerificationKey key = key_of(unhex(*group.find("publicKey")->find("pk")));
    for (const json::Value& t : *group.find("tests")->as_array()) {
      const auto id = *t.find("tcId")->as_u64();
      const bool valid = *t.find("result")->as_string() == "valid";
      EXPECT_EQ(verify_ed25519(key, as_text(unhex(*t.find("msg"))), unhex(*t.find("sig"))), valid)
          << "tcId " << id << " " << *t.find("comment")->as_string();
      ++seen;
    }
  }
  EXPECT_EQ(seen, 151u);
}

TEST(Ed25519Vectors, SpeccheckEdgeCasesGetTheStrictVerdicts) {
  const json::Value cases = load("speccheck/cases.json");
  ASSERT_NE(cases.as_array(), nullptr);
  ASSERT_EQ(cases.as_array()->size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    const json::Value& c = (*cases.as_array())[i];
    const bool accept = i == 3;  // mixed-order A and R passing the cofactorless equation
    EXPECT_EQ(verify_ed25519(key_of(unhex(*c.find("pub_key"))), as_text(unhex(*c.find("message"))),
                             unhex(*c.find("signature"))),
              accept)
        << "case " << i;
  }
}

TEST(VerificationKeyText, DecodingFaults) {
  const std::string good = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
  std::string with_g = good;
  with_g[10] = 'g';
  struct Case {
    std::string hex;
    std::string error;
  };
  const Case cases[] = {
      {good, ""},
      {"D75A980182B10AB7D54BFED3C964073A0EE172F3DAA62325AF021A68F707511A", ""},
      {good.substr(0, 63), "Odd number of digits"},
      {good.substr(0, 62), "public key must be 32 bytes"},
      {"", "public key must be 32 bytes"},
      {good + "00", "public key must be 32 bytes"},
      {with_g, "Invalid character 'g' at position 10"},
      {" " + good.substr(1), "Invalid character ' ' at position 0"},
      // y = 2 is not the y of any curve point.
      {"02" + std::string(62, '0'), "signature error: Cannot decompress Edwards point"},
      // The identity is of small order: it loads, and no signature passes under it.
      {"01" + std::string(62, '0'), ""},
  };
  for (const auto& c : cases) {
    auto key = parse_verification_key(c.hex);
    EXPECT_EQ(testing::fault_of(key), c.error) << c.hex;
  }
  auto upper = parse_verification_key(cases[1].hex);
  auto lower = parse_verification_key(good);
  ASSERT_TRUE(upper.ok() && lower.ok());
  EXPECT_EQ(upper->bytes, lower->bytes);
}

class SignedRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    crypto_sign_keypair(key_.bytes.data(), secret_);
  }

  std::vector<std::uint8_t> sign_bytes(std::string_view text) const {
    std::vector<std::uint8_t> sig(crypto_sign_BYTES);
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                         secret_);
    return sig;
  }
  std::string sign(std::string_view text) const { return common::base64_encode(sign_bytes(text)); }

  ElevRequest request(std::string op_id) const {
    auto r = read_elev_request(
        R"({"op_id":")" + op_id +
        R"(","signature":"","verb":{"verb":"package_action","operation":"install","expires_unix":1700000000,"provider":"winget","package_id":"A.B","source":"winget"}})");
    EXPECT_TRUE(r.ok());
    return std::move(*r);
  }

  VerificationKey key_;
  unsigned char secret_[crypto_sign_SECRETKEYBYTES] = {};
};

TEST_F(SignedRequest, AcceptsTheCanonicalTextOnly) {
  ElevRequest r = request("op-1");
  r.signature = sign(elevation_signing_text(r));
  ASSERT_EQ(r.signature.size(), 88u);
  EXPECT_TRUE(verify_request_signature(r, key_));

  // Another key, another op_id, another verb: refused.
  VerificationKey other;
  unsigned char other_secret[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(other.bytes.data(), other_secret);
  EXPECT_FALSE(verify_request_signature(r, other));
  ElevRequest renamed = r;
  renamed.op_id = "op-2";
  EXPECT_FALSE(verify_request_signature(renamed, key_));
  ElevRequest changed = r;
  std::get<PackageAction>(changed.verb).expires_unix += 1;
  EXPECT_FALSE(verify_request_signature(changed, key_));

  // A signature over the request as sent (members in another order, an extra
  // key, an escaped slash) does not match the canonical text.
  const char* const sent_forms[] = {
      R"({"operation":"install","verb":"package_action","expires_unix":1700000000,"provider":"winget","package_id":"A.B","source":"winget"})",
      R"({"verb":"package_action","operation":"install","expires_unix":1700000000,"provider":"winget","package_id":"A.B","source":"winget","x":1})",
      R"({"verb":"package_action","operation":"install","expires_unix":1700000000,"provider":"winget","package_id":"A.B","version":null,"source":"win\/get"})",
  };
  for (const char* sent : sent_forms) {
    ElevRequest as_sent = r;
    as_sent.signature = sign(std::string("elev|op-1|") + sent);
    EXPECT_FALSE(verify_request_signature(as_sent, key_)) << sent;
  }
}

TEST_F(SignedRequest, SignatureTextMustBeCanonicalBase64OfSixtyFourBytes) {
  // Find an op_id whose signature text holds a character that differs in the
  // URL-safe alphabet.
  ElevRequest r;
  for (int i = 0;; ++i) {
    r = request("op-" + std::to_string(i));
    r.signature = sign(elevation_signing_text(r));
    if (r.signature.find_first_of("+/") != std::string::npos) break;
  }
  ASSERT_TRUE(verify_request_signature(r, key_));
  const std::string good = r.signature;
  std::string url_safe = good;
  for (char& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
  // The last symbol before "==" carries four unused bits; setting one keeps
  // the bytes the same under a lenient decoder.
  std::string loose_bits = good;
  const char last = loose_bits[85];
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  loose_bits[85] = alphabet[alphabet.find(last) | 1];

  auto sig = sign_bytes(elevation_signing_text(r));
  auto with_len = [&](std::size_t n) {
    std::vector<std::uint8_t> b = sig;
    b.resize(n, 0);
    return common::base64_encode(b);
  };
  // S + L: the same point equation, but S no longer reduced.
  static const std::uint8_t kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                      0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                      0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  std::vector<std::uint8_t> s_plus_l = sig;
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    carry += s_plus_l[32 + i] + kL[i];
    s_plus_l[32 + i] = static_cast<std::uint8_t>(carry);
    carry >>= 8;
  }

  for (const std::string& text : {
           good.substr(0, 86),
           good + "\n",
           " " + good + " ",
           good.substr(0, 40) + "\r\n" + good.substr(40),
           url_safe,
           loose_bits,
           with_len(63),
           with_len(65),
           common::base64_encode(s_plus_l),
           std::string(),
       }) {
    ElevRequest bad = r;
    bad.signature = text;
    EXPECT_FALSE(verify_request_signature(bad, key_)) << text;
  }
}

TEST_F(SignedRequest, NoSignaturePassesUnderASmallOrderKey) {
  auto identity = parse_verification_key("01" + std::string(62, '0'));
  ASSERT_TRUE(identity.ok());
  ElevRequest r = request("op-small");
  // With A the identity, R = S*B passes the plain equation for any message.
  unsigned char s[32] = {1};
  unsigned char R[32];
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(R, s), 0);
  std::vector<std::uint8_t> sig(R, R + 32);
  sig.insert(sig.end(), s, s + 32);
  r.signature = common::base64_encode(sig);
  EXPECT_FALSE(verify_request_signature(r, *identity));
}

}  // namespace
}  // namespace elevation
