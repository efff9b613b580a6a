// Machine-scope sealing: what one seal opens, what it refuses, and the
// stand-in's machine key on disk.
#include "platform/data_protection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_platform.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }
std::string text_of(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

const std::vector<std::uint8_t> kEntropy = bytes_of("3f786850e387550fdab836ed7e6dc881de23001b3f786850e387550fdab836ed");
const std::string kPlain = R"([{"subkey":"SOFTWARE\\Example","name":"Level","existed":false,"typ":0,"bytes_hex":""}])";

class DataProtectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("kx-dpapi-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(root_);
    dpapi_testing::set_key_dir(key_dir());
  }
  void TearDown() override {
    dpapi_testing::set_key_dir({});
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path key_dir() const { return root_ / "dpapi"; }
  fs::path key_file() const { return key_dir() / "machine.key"; }

  std::vector<std::uint8_t> seal(std::string_view plain) {
    auto sealed = protect_machine_data(bytes_of(plain), kEntropy);
    EXPECT_TRUE(sealed.ok()) << (sealed.ok() ? "" : sealed.error().text);
    return sealed.ok() ? *sealed : std::vector<std::uint8_t>{};
  }

  fs::path root_;
};

TEST_F(DataProtectionTest, RoundTripsAnyDataWithTheSameEntropy) {
  const std::string binary("\0\x01\xff tail", 7);
  for (const std::string& plain : {kPlain, std::string(), binary, std::string(70000, 'x')}) {
    auto opened = unprotect_machine_data(seal(plain), kEntropy);
    ASSERT_TRUE(opened.ok()) << opened.error().text;
    EXPECT_EQ(text_of(*opened), plain);
  }
}

TEST_F(DataProtectionTest, SealedDataHidesThePlainTextAndNeverRepeats) {
  auto a = seal(kPlain);
  auto b = seal(kPlain);
  EXPECT_NE(a, b);
  EXPECT_EQ(text_of(a).find("SOFTWARE"), std::string::npos);
}

TEST_F(DataProtectionTest, OtherEntropyDoesNotOpen) {
  auto sealed = seal(kPlain);
  std::vector<std::uint8_t> other = kEntropy;
  other[0] ^= 1;
  for (const auto& entropy : {other, std::vector<std::uint8_t>{}, bytes_of("3f786850")}) {
    auto opened = unprotect_machine_data(sealed, entropy);
    ASSERT_FALSE(opened.ok());
    EXPECT_NE(opened.error().text.find("(os error "), std::string::npos) << opened.error().text;
  }
}

TEST_F(DataProtectionTest, AnyAlteredByteOrLengthDoesNotOpen) {
  KX_SKIP_UNDER_WINE("its CryptUnprotectData opens blobs whose header bytes were altered");
  const auto sealed = seal("short secret");
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    auto changed = sealed;
    changed[i] ^= 0x40;
    EXPECT_FALSE(unprotect_machine_data(changed, kEntropy).ok()) << "byte " << i;
  }
  for (std::size_t n : {std::size_t{0}, std::size_t{4}, sealed.size() - 1}) {
    std::vector<std::uint8_t> cut(sealed.begin(), sealed.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(unprotect_machine_data(cut, kEntropy).ok()) << "length " << n;
  }
  auto longer = sealed;
  longer.push_back(0);
  EXPECT_FALSE(unprotect_machine_data(longer, kEntropy).ok());
}

TEST_F(DataProtectionTest, AnotherMachineKeyDoesNotOpen) {
  KX_SKIP_ON_WINDOWS("the machine key file and its folder exist only in the stand-in");
  auto sealed = seal(kPlain);
  dpapi_testing::set_key_dir(root_ / "other-machine");
  EXPECT_FALSE(unprotect_machine_data(sealed, kEntropy).ok());
  dpapi_testing::set_key_dir(key_dir());
  EXPECT_TRUE(unprotect_machine_data(sealed, kEntropy).ok());
}

TEST_F(DataProtectionTest, KeyIsMadeOnceOwnerOnlyInAnOwnerOnlyFolder) {
  KX_SKIP_ON_WINDOWS("the machine key file and its folder exist only in the stand-in");
  auto sealed = seal(kPlain);
  ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(key_file())));
  EXPECT_EQ(fs::file_size(key_file()), 32u);
  EXPECT_EQ(fs::status(key_file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(key_dir()).permissions(), fs::perms::owner_all);
  std::vector<fs::path> entries{fs::directory_iterator(key_dir()), fs::directory_iterator()};
  EXPECT_EQ(entries, std::vector<fs::path>{key_file()});  // no left-over temporary file

  const auto before = fs::last_write_time(key_file());
  ASSERT_TRUE(unprotect_machine_data(sealed, kEntropy).ok());
  seal(kPlain);
  EXPECT_EQ(fs::last_write_time(key_file()), before);
}

TEST_F(DataProtectionTest, ConcurrentFirstUsesAgreeOnOneKey) {
  constexpr int kThreads = 8;
  std::vector<std::vector<std::uint8_t>> sealed(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      auto s = protect_machine_data(bytes_of(kPlain), kEntropy);
      if (s.ok()) sealed[static_cast<std::size_t>(i)] = *s;
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& s : sealed) {
    ASSERT_FALSE(s.empty());
    EXPECT_TRUE(unprotect_machine_data(s, kEntropy).ok());
  }
}

TEST_F(DataProtectionTest, RefusesAKeyOthersCouldReadOrThatIsNotAPlainFile) {
  KX_SKIP_ON_WINDOWS("the machine key file and its folder exist only in the stand-in");
  auto sealed = seal(kPlain);
  const fs::path saved = root_ / "saved.key";
  fs::copy_file(key_file(), saved);

  auto expect_refused = [&](const std::string& why) {
    SCOPED_TRACE(why);
    for (bool sealing : {true, false}) {
      auto r = sealing ? protect_machine_data(bytes_of(kPlain), kEntropy) : unprotect_machine_data(sealed, kEntropy);
      ASSERT_FALSE(r.ok());
      EXPECT_NE(r.error().text.find("refusing to use it"), std::string::npos) << r.error().text;
    }
  };

  for (fs::perms extra : {fs::perms::group_read, fs::perms::others_read, fs::perms::others_write}) {
    fs::permissions(key_file(), extra, fs::perm_options::add);
    expect_refused("mode");
    fs::permissions(key_file(), extra, fs::perm_options::remove);
  }

  fs::remove(key_file());
  fs::create_symlink(saved, key_file());
  expect_refused("link");
  fs::remove(key_file());

  {
    std::ofstream(key_file(), std::ios::binary) << "too short";
    fs::permissions(key_file(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  }
  expect_refused("size");
  fs::remove(key_file());

  // The original key back in place opens the blob again: nothing above
  // replaced it with a new one.
  fs::copy_file(saved, key_file());
  fs::permissions(key_file(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  EXPECT_TRUE(unprotect_machine_data(sealed, kEntropy).ok());
}

TEST_F(DataProtectionTest, RefusesAKeyFolderThatIsALinkOrOpenToOthers) {
  KX_SKIP_ON_WINDOWS("the machine key file and its folder exist only in the stand-in");
  auto sealed = seal(kPlain);
  fs::rename(key_dir(), root_ / "real");
  fs::create_directory_symlink(root_ / "real", key_dir());
  EXPECT_FALSE(unprotect_machine_data(sealed, kEntropy).ok());
  EXPECT_FALSE(protect_machine_data(bytes_of(kPlain), kEntropy).ok());
  fs::remove(key_dir());
  fs::rename(root_ / "real", key_dir());

  fs::permissions(key_dir(), fs::perms::others_write, fs::perm_options::add);
  EXPECT_FALSE(unprotect_machine_data(sealed, kEntropy).ok());
  fs::permissions(key_dir(), fs::perms::others_write, fs::perm_options::remove);
  EXPECT_TRUE(unprotect_machine_data(sealed, kEntropy).ok());
}

}  // namespace
}  // namespace platform
