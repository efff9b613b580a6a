// The registry interface: keys, values, names, access rights and the error
// codes callers quote, from the stand-in and from the system's own calls in a
// sandbox key.
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/text.h"
#include "reg_sandbox.h"
#include "test_platform.h"

namespace platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t put(std::string_view subkey, std::string_view name, std::uint32_t type, const Bytes& data) {
  auto key = reg_create_key(subkey, RegAccess::ReadSetValue);
  if (!key.ok()) return key.code;
  return reg_set_value(key.value, name, type, data);
}

RegResult<RegValueData> get(std::string_view subkey, std::string_view name) {
  auto key = reg_open_key(subkey, RegAccess::Read);
  if (!key.ok()) return {key.code, {}};
  auto info = reg_query_value_info(key.value, name);
  if (!info.ok()) return {info.code, {}};
  return reg_query_value_data(key.value, name, info.value.size);
}

std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Whether the key holds a value spelt exactly `name`, letter case included.
bool holds_value_spelt(const kx_test::RegSandbox& sandbox, std::string_view subkey, std::string_view name) {
#ifdef _WIN32
  (void)sandbox;
  std::u16string key16 = common::utf8_to_utf16(subkey);
  std::wstring wkey(key16.begin(), key16.end());
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wkey.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) {
    return false;
  }
  std::u16string want = common::utf8_to_utf16(name);
  bool found = false;
  for (DWORD i = 0; !found; ++i) {
    wchar_t buffer[256];
    DWORD length = 256;
    if (RegEnumValueW(key, i, buffer, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    found = std::u16string(buffer, buffer + length) == want;
  }
  RegCloseKey(key);
  return found;
#else
  (void)subkey;
  return read_text(sandbox.dir() / "HKEY_LOCAL_MACHINE.json").find("\"" + std::string(name) + "\"") !=
         std::string::npos;
#endif
}

// Deletes the key while handles to it stay open.
void delete_key_behind_open_handles(const kx_test::RegSandbox& sandbox, std::string_view subkey) {
#ifdef _WIN32
  (void)sandbox;
  std::u16string key16 = common::utf8_to_utf16(subkey);
  std::wstring wkey(key16.begin(), key16.end());
  ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, wkey.c_str()), ERROR_SUCCESS);
#else
  (void)subkey;
  std::filesystem::remove(sandbox.dir() / "HKEY_LOCAL_MACHINE.json");  // back to a fresh machine
#endif
}

class RegistryTest : public ::testing::Test {
 protected:
  kx_test::RegSandbox sandbox;
};

TEST_F(RegistryTest, ValuesKeepTheirTypeAndBytesExactly) {
  struct Case {
    std::string name;
    std::uint32_t type;
    Bytes data;
  };
  const Case cases[] = {
      {"sz", kRegSz, {'a', 0, 'b', 0, 0, 0}},
      {"expand", kRegExpandSz, {'%', 0, 0, 0}},
      {"binary", kRegBinary, {0x00, 0xff, 0x10}},
      {"dword", kRegDword, {1, 0, 0, 0}},
      {"qword", kRegQword, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"multi", kRegMultiSz, {'x', 0, 0, 0, 0, 0}},
      {"empty", kRegBinary, {}},
      {"", kRegSz, {'d', 0, 0, 0}},  // the key's default value
      {"odd type", 0x12345678, {9}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(put("SOFTWARE\\Kx\\Types", c.name, c.type, c.data), kErrorSuccess) << c.name;
  }
  for (const auto& c : cases) {
    auto v = get("SOFTWARE\\Kx\\Types", c.name);
    ASSERT_TRUE(v.ok()) << c.name << " " << v.code;
    EXPECT_EQ(v.value.type, c.type) << c.name;
    EXPECT_EQ(v.value.bytes, c.data) << c.name;
  }
}

TEST_F(RegistryTest, MissingKeysAndValuesAnswerFileNotFound) {
  EXPECT_EQ(reg_open_key("SOFTWARE\\Nowhere", RegAccess::Read).code, kErrorFileNotFound);
  ASSERT_EQ(put("SOFTWARE\\Kx", "present", kRegDword, {1, 0, 0, 0}), kErrorSuccess);
  auto key = reg_open_key("SOFTWARE\\Kx", RegAccess::ReadSetValue);
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(reg_query_value_info(key.value, "absent").code, kErrorFileNotFound);
  EXPECT_EQ(reg_query_value_data(key.value, "absent", 16).code, kErrorFileNotFound);
  EXPECT_EQ(reg_delete_value(key.value, "absent"), kErrorFileNotFound);
  EXPECT_EQ(reg_delete_value(key.value, "present"), kErrorSuccess);
  EXPECT_EQ(reg_query_value_info(key.value, "present").code, kErrorFileNotFound);
}

TEST_F(RegistryTest, CreateMakesEveryMissingKeyButNoNewFirstLevelKey) {
  ASSERT_TRUE(reg_create_key("SOFTWARE\\A\\B\\C", RegAccess::Read).ok());
  EXPECT_TRUE(reg_open_key("SOFTWARE\\A", RegAccess::Read).ok());
  EXPECT_TRUE(reg_open_key("SOFTWARE\\A\\B", RegAccess::Read).ok());
  ASSERT_TRUE(reg_create_key("SOFTWARE\\A/B", RegAccess::Read).ok());
  EXPECT_EQ(reg_open_key("SOFTWARE\\A\\B\\C\\D", RegAccess::Read).code, kErrorFileNotFound);
  EXPECT_TRUE(reg_open_key("SOFTWARE\\A/B", RegAccess::Read).ok());
  for (const char* fixed : {"HARDWARE", "SAM", "SECURITY", "SOFTWARE", "SYSTEM"}) {
    EXPECT_TRUE(reg_open_key(fixed, RegAccess::Read).ok()) << fixed;
  }
  // Refused by the root key's security, which Wine does not check.
  KX_SKIP_UNDER_WINE("key security descriptors are not enforced");
  EXPECT_EQ(reg_create_key("Vendor\\X", RegAccess::Read).code, kErrorAccessDenied);
  // "/" belongs to the name, so this is one new first-level key.
  EXPECT_EQ(reg_create_key("SOFTWARE/Vendor", RegAccess::Read).code, kErrorAccessDenied);
}

TEST_F(RegistryTest, KeyPathsRejectEmptyComponentsButAcceptOneTrailingSeparator) {
  EXPECT_EQ(reg_create_key("\\SOFTWARE\\X", RegAccess::Read).code, kErrorBadPathname);
  EXPECT_EQ(reg_open_key("\\SOFTWARE", RegAccess::Read).code, kErrorBadPathname);
#ifdef _WIN32
  // The system passes over a repeated separator inside or at the end.
  ASSERT_TRUE(reg_create_key("SOFTWARE\\\\X", RegAccess::Read).ok());
  EXPECT_TRUE(reg_open_key("SOFTWARE\\X\\\\", RegAccess::Read).ok());
  EXPECT_TRUE(reg_open_key("SOFTWARE\\X", RegAccess::Read).ok());
#else
  EXPECT_EQ(reg_create_key("SOFTWARE\\\\X", RegAccess::Read).code, kErrorBadPathname);
  EXPECT_EQ(reg_open_key("SOFTWARE\\X\\\\", RegAccess::Read).code, kErrorBadPathname);
#endif
  ASSERT_TRUE(reg_create_key("SOFTWARE\\X\\", RegAccess::Read).ok());
  EXPECT_TRUE(reg_open_key("SOFTWARE\\X", RegAccess::Read).ok());
}

TEST_F(RegistryTest, NamesCompareWithoutLetterCase) {
  ASSERT_EQ(put("SOFTWARE\\Vendor\\Ärger", "Größe", kRegDword, {7, 0, 0, 0}), kErrorSuccess);
  auto v = get("software\\VENDOR\\äRGER", "GRÖSSE");
  EXPECT_EQ(v.code, kErrorFileNotFound);  // no multi-letter folding: ß is not SS
  v = get("software\\VENDOR\\äRGER", "gRÖßE");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v.value.bytes, (Bytes{7, 0, 0, 0}));

  ASSERT_EQ(put("SOFTWARE\\Vendor", "Имя", kRegDword, {1, 0, 0, 0}), kErrorSuccess);
  EXPECT_TRUE(get("SOFTWARE\\Vendor", "иМЯ").ok());

  // Writing under another spelling changes the one value, keeping its name.
  ASSERT_EQ(put("SOFTWARE\\VENDOR", "имя", kRegDword, {2, 0, 0, 0}), kErrorSuccess);
  EXPECT_EQ(get("SOFTWARE\\Vendor", "Имя").value.bytes, (Bytes{2, 0, 0, 0}));
  EXPECT_TRUE(holds_value_spelt(sandbox, "SOFTWARE\\Vendor", "Имя"));
  EXPECT_FALSE(holds_value_spelt(sandbox, "SOFTWARE\\Vendor", "имя"));
}

TEST_F(RegistryTest, NonAsciiLettersDoNotFoldOntoAscii) {
  // A dotless i or a long s must not reach a protected ASCII name.
  ASSERT_EQ(put("SOFTWARE\\Win", "shell", kRegDword, {1, 0, 0, 0}), kErrorSuccess);
  EXPECT_EQ(get("SOFTWARE\\Win", "ſhell").code, kErrorFileNotFound);
  EXPECT_EQ(reg_open_key("SOFTWARE\\wın", RegAccess::Read).code, kErrorFileNotFound);
}

TEST_F(RegistryTest, HandlesAllowOnlyTheRightsAskedFor) {
  ASSERT_EQ(put("SOFTWARE\\Kx", "v", kRegDword, {1, 0, 0, 0}), kErrorSuccess);
  auto read_only = reg_open_key("SOFTWARE\\Kx", RegAccess::Read);
  auto set_only = reg_open_key("SOFTWARE\\Kx", RegAccess::SetValue);
  ASSERT_TRUE(read_only.ok() && set_only.ok());
  EXPECT_EQ(reg_set_value(read_only.value, "v", kRegDword, Bytes{2, 0, 0, 0}), kErrorAccessDenied);
  EXPECT_EQ(reg_delete_value(read_only.value, "v"), kErrorAccessDenied);
  EXPECT_EQ(reg_query_value_info(set_only.value, "v").code, kErrorAccessDenied);
  EXPECT_EQ(reg_query_value_data(set_only.value, "v", 4).code, kErrorAccessDenied);
  RegKey closed;
  EXPECT_EQ(reg_query_value_info(closed, "v").code, kErrorInvalidHandle);
  EXPECT_EQ(reg_set_value(closed, "v", kRegDword, Bytes{}), kErrorInvalidHandle);
}

TEST_F(RegistryTest, NamesWithNulAreRefusedInsteadOfCutShort) {
  using namespace std::string_literals;
  EXPECT_EQ(reg_create_key("SOFTWARE\\Kx\0SYSTEM"s, RegAccess::Read).code, kErrorInvalidParameter);
  EXPECT_EQ(reg_open_key("SOFTWARE\0x"s, RegAccess::Read).code, kErrorInvalidParameter);
  auto key = reg_create_key("SOFTWARE\\Kx", RegAccess::ReadSetValue);
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(reg_set_value(key.value, "Shell\0x"s, kRegDword, Bytes{1, 0, 0, 0}), kErrorInvalidParameter);
  EXPECT_EQ(reg_query_value_info(key.value, "Shell"s).code, kErrorFileNotFound);
}

TEST_F(RegistryTest, DataQueryReportsMoreDataWhenTheBufferIsTooSmall) {
  ASSERT_EQ(put("SOFTWARE\\Kx", "v", kRegBinary, {1, 2, 3, 4}), kErrorSuccess);
  auto key = reg_open_key("SOFTWARE\\Kx", RegAccess::Read);
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(reg_query_value_data(key.value, "v", 3).code, kErrorMoreData);
  EXPECT_EQ(reg_query_value_data(key.value, "v", 0).code, kErrorMoreData);
  auto roomy = reg_query_value_data(key.value, "v", 100);
  ASSERT_TRUE(roomy.ok());
  EXPECT_EQ(roomy.value.bytes, (Bytes{1, 2, 3, 4}));
}

TEST_F(RegistryTest, TheRootOpensButHoldsNoValues) {
  auto root = reg_open_key("", RegAccess::ReadSetValue);
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(reg_query_value_info(root.value, "").code, kErrorFileNotFound);
  EXPECT_EQ(reg_set_value(root.value, "x", kRegDword, Bytes{1, 0, 0, 0}), kErrorAccessDenied);
}

TEST_F(RegistryTest, HiveIsAReadableFileAndACorruptOneFailsEveryCall) {
  KX_SKIP_ON_WINDOWS("the hive file");
  ASSERT_EQ(put("SOFTWARE\\Kx", "v", kRegDword, {1, 0, 0, 0}), kErrorSuccess);
  std::string text = read_text(sandbox.dir() / "HKEY_LOCAL_MACHINE.json");
  EXPECT_NE(text.find("{\"path\":\"SOFTWARE\\\\Kx\",\"values\":[{\"name\":\"v\",\"type\":4,\"data\":\"01000000\"}]}"),
            std::string::npos)
      << text;

  std::ofstream(sandbox.dir() / "HKEY_LOCAL_MACHINE.json", std::ios::trunc) << text.substr(0, text.size() / 2);
  EXPECT_EQ(reg_open_key("SOFTWARE", RegAccess::Read).code, kErrorBadDb);
  EXPECT_EQ(reg_create_key("SOFTWARE\\Y", RegAccess::Read).code, kErrorBadDb);
}

TEST_F(RegistryTest, AKeyThatVanishesAfterOpeningAnswersKeyDeleted) {
  auto key = reg_create_key("SOFTWARE\\Kx", RegAccess::ReadSetValue);
  ASSERT_TRUE(key.ok());
  delete_key_behind_open_handles(sandbox, "SOFTWARE\\Kx");
  EXPECT_EQ(reg_query_value_info(key.value, "v").code, kErrorKeyDeleted);
  EXPECT_EQ(reg_set_value(key.value, "v", kRegDword, Bytes{1, 0, 0, 0}), kErrorKeyDeleted);
}

}  // namespace
}  // namespace platform
