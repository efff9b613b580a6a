#include "common/base64.h"

#include <gtest/gtest.h>

namespace common {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, EncodesTheStandardVectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64_encode(std::string_view(plain)), encoded);
    auto back = base64_decode(encoded);
    ASSERT_TRUE(back) << encoded;
    EXPECT_EQ(*back, bytes_of(plain));
  }
}

TEST(Base64, UsesPlusAndSlashAndRoundTripsBinary) {
  const std::uint8_t high[] = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64_encode(high), "+/+/");
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(255 - i);
  for (std::size_t n = 0; n <= all.size(); n += 37) {
    std::span<const std::uint8_t> part(all.data(), n);
    auto back = base64_decode(base64_encode(part));
    ASSERT_TRUE(back) << n;
    EXPECT_EQ(*back, std::vector<std::uint8_t>(part.begin(), part.end()));
  }
}

TEST(Base64, DecodesA64ByteSignatureText) {
  std::vector<std::uint8_t> sig(64, 0x5a);
  auto back = base64_decode(base64_encode(sig));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->size(), 64u);
}

TEST(Base64, RejectsEverythingButTheCanonicalText) {
  const char* rejected[] = {
      "Zg",           // missing padding
      "Zg=",          // short padding
      "Zm9",          // length not a multiple of four
      "Zg===",        // extra padding
      "Z===",         // padding where data must be
      "====",         // nothing but padding
      "Zg==Zm9v",     // padding before the end
      "Zm=v",         // padding inside a group
      "Zh==",         // non-zero unused bits (one byte)
      "Zm9=",         // non-zero unused bits (two bytes)
      "Zm9v\n",       // line break
      " Zm9v",        // leading space
      "Zm 9v",        // inner space
      "Zm9v\r\nYmFy",
      "-_-_",         // URL-safe alphabet
      "Zm9_",
      "Zm9.",
      "Zm9v\xC3\xA9Zg",
  };
  for (const char* text : rejected) {
    EXPECT_EQ(base64_decode(text), std::nullopt) << testing::PrintToString(std::string(text));
  }
  EXPECT_EQ(base64_decode(std::string_view("Zm9v\0\0\0\0", 8)), std::nullopt);
}

}  // namespace
}  // namespace common
