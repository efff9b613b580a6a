#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "actions/artifacts.h"
#include "common/hex.h"
#include "test_platform.h"

namespace actions {
namespace {

namespace fs = std::filesystem;

const std::string kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const std::string kThumb = "a1b2c3d4e5f60718293a4b5c6d7e8f9012345678";
const std::string kProduct = "{12345678-9ABC-DEF0-1234-56789ABCDEF0}";

TEST(IsHexOfLength, CountsBytesAndAcceptsBothCases) {
  struct Case {
    std::string text;
    std::size_t length;
    bool ok;
  };
  const Case cases[] = {
      {kDigest, 64, true},
      {"9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08", 64, true},
      {kDigest.substr(1), 64, false},
      {kDigest + "0", 64, false},
      {"g" + kDigest.substr(1), 64, false},
      {"\u00e9" + kDigest.substr(2), 64, false},  // 64 bytes, not hex
      {kThumb, 40, true},
      {kThumb, 64, false},
      {"", 0, true},
      {" " + kThumb.substr(1), 40, false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_hex_of_length(c.text, c.length), c.ok) << c.text;
}

class FileSha256Test : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("kx-sha-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return dir_ / name;
  }
  fs::path dir_;
};

TEST_F(FileSha256Test, PublishedDigests) {
  EXPECT_EQ(file_sha256(write("empty", "")).value(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(file_sha256(write("abc", "abc")).value(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(FileSha256Test, StreamsFilesLargerThanOneBlock) {
  for (std::size_t size : {65535u, 65536u, 65537u, 300001u}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 7));
    unsigned char want[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(want, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    EXPECT_EQ(file_sha256(write("big", bytes)).value(), common::hex_encode(std::string_view(
                                                            reinterpret_cast<const char*>(want), sizeof want)))
        << size;
  }
}

TEST_F(FileSha256Test, OpenFailuresCarryTheirText) {
  auto missing = file_sha256(dir_ / "missing.msi");
  ASSERT_FALSE(missing.ok());
#ifdef _WIN32
  // The system's wording differs between releases and languages; its number does not.
  EXPECT_TRUE(missing.error().text.starts_with("open staged MSI failed: ")) << missing.error().text;
  EXPECT_TRUE(missing.error().text.ends_with(" (os error 2)")) << missing.error().text;
#else
  EXPECT_TRUE(missing.error().text.starts_with("open staged MSI failed: No such file or directory"))
      << missing.error().text;
#endif
  auto folder = file_sha256(dir_);
  ASSERT_FALSE(folder.ok());
  EXPECT_TRUE(folder.error().text.starts_with("open staged MSI failed: ")) << folder.error().text;
}

// POSIX has no share mode to deny writers; a link in the last component is
// refused instead, so the hashed file is the one named.
TEST_F(FileSha256Test, RefusesALinkInPlaceOfTheFile) {
  KX_SKIP_ON_WINDOWS("the POSIX open refuses a link; Windows denies writers by the share mode instead");
  fs::path target = write("real.msi", "abc");
  fs::create_symlink(target, dir_ / "link.msi");
  auto r = file_sha256(dir_ / "link.msi");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().text.starts_with("open staged MSI failed: ")) << r.error().text;
}

TEST(ValidateSignedMsi, ChecksInOrder) {
  const std::string url = "https://" + std::string(artifact_store_host()) + "/dist/installers/" + kDigest + ".msi";
  const std::string upper = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";
  const std::string base = "https://" + std::string(artifact_store_host()) + "/dist/installers/";
  struct Case {
    std::string product, url, sha, thumb;
    std::string error;  // empty: passes
  };
  const std::string bad_url = "MSI URL does not match its immutable artifact digest";
  const Case cases[] = {
      {kProduct, url, kDigest, kThumb, ""},
      {"{12345678-9abc-def0-1234-56789abcdef0}", url, kDigest, kThumb, ""},
      {kProduct, url, upper, kThumb, ""},  // the URL carries the lower-case form
      {kProduct, url, kDigest, "A1B2C3D4E5F60718293A4B5C6D7E8F9012345678", ""},
      {"12345678-9ABC-DEF0-1234-56789ABCDEF0", url, kDigest, kThumb, "invalid MSI ProductCode"},
      {"{123456789-ABC-DEF0-1234-56789ABCDEF0}", url, kDigest, kThumb, "invalid MSI ProductCode"},
      {"{12345678-9ABC-DEF0-1234-56789ABCDEFG}", url, kDigest, kThumb, "invalid MSI ProductCode"},
      {"{12345678-9ABC-DEF0-1234-56789ABCDEF0} ", url, kDigest, kThumb, "invalid MSI ProductCode"},
      {kProduct, url, kDigest.substr(1), kThumb, "invalid MSI artifact SHA-256"},
      {kProduct, url, kDigest, kThumb + "0", "invalid Authenticode signer thumbprint"},
      {kProduct, base + upper + ".msi", upper, kThumb, bad_url},
      {kProduct, url + "?x=1", kDigest, kThumb, bad_url},
      {kProduct, url + "/", kDigest, kThumb, bad_url},
      {kProduct, "http" + url.substr(5), kDigest, kThumb, bad_url},
      {kProduct, "https://evil.example/dist/installers/" + kDigest + ".msi", kDigest, kThumb, bad_url},
      {kProduct, base + kDigest + ".exe", kDigest, kThumb, bad_url},
      // Several faults: only the first check's text.
      {"bad", "bad", "bad", "bad", "invalid MSI ProductCode"},
      {kProduct, "bad", "bad", "bad", "invalid MSI artifact SHA-256"},
  };
  for (const Case& c : cases) {
    auto st = validate_signed_msi(c.product, c.url, c.sha, c.thumb);
    if (c.error.empty()) {
      EXPECT_TRUE(st.ok()) << c.product << " " << c.url;
    } else {
      ASSERT_FALSE(st.ok()) << c.product << " " << c.url;
      EXPECT_EQ(st.error().text, c.error);
    }
  }
}

TEST(InteractiveInstallerIdentity, ChecksInOrder) {
  const std::string base = "https://" + std::string(artifact_store_host()) + "/dist/installers/";
  const std::string url = base + kDigest + ".exe";
  const std::string bad_sha = "invalid interactive-installer artifact SHA-256";
  const std::string bad_thumb = "invalid interactive-installer Authenticode signer thumbprint";
  const std::string bad_url = "interactive-installer URL does not match its immutable artifact digest";
  struct Case {
    std::string url, sha, thumb;
    std::string error;  // empty: passes
  };
  const Case cases[] = {
      {url, kDigest, kThumb, ""},
      {url, kDigest, "A1B2C3D4E5F60718293A4B5C6D7E8F9012345678", ""},
      {url, kDigest.substr(1), kThumb, bad_sha},
      {url, kDigest, kThumb + "0", bad_thumb},
      {base + kDigest + ".msi", kDigest, kThumb, bad_url},
      {url + "?x=1", kDigest, kThumb, bad_url},
      {"https://evil.example/dist/installers/" + kDigest + ".exe", kDigest, kThumb, bad_url},
      // Several faults: only the first check's text.
      {"bad", "bad", "bad", bad_sha},
      {"bad", kDigest, "bad", bad_thumb},
  };
  for (const Case& c : cases) {
    auto fault = interactive_installer_identity_fault(c.url, c.sha, c.thumb);
    EXPECT_EQ(std::string(fault.value_or("")), c.error) << c.url << " " << c.sha << " " << c.thumb;
  }
}

TEST(InstallerOperationId, LettersDigitsAndDashesUpTo64) {
  EXPECT_TRUE(is_valid_installer_op_id(std::string(64, 'Z')));
  EXPECT_TRUE(is_valid_installer_op_id("a-0"));
  for (std::string bad : {std::string(65, 'a'), std::string(), std::string("a_b"), std::string("a b"),
                          std::string("a\0b", 3), std::string("a.b")}) {
    EXPECT_FALSE(is_valid_installer_op_id(bad)) << bad;
  }
}

TEST(ArtifactUrl, SharedFormForBothKinds) {
  EXPECT_EQ(artifact_url_for("ABCDEF", ".exe"),
            "https://" + std::string(artifact_store_host()) + "/dist/installers/abcdef.exe");
}

}  // namespace
}  // namespace actions
