// Exclusive creation of a file: nothing already at the path is written to.
#include "platform/new_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>

#include "test_platform.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::span<const std::uint8_t> span_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class NewFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("kx-new-file-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
};

TEST_F(NewFileTest, WritesTheBytesIntoAFileOnlyTheOwnerCanRead) {
  const std::string text(200000, 'z');
  ASSERT_TRUE(write_new_file(dir_ / "a", span_of(text)).ok());
  EXPECT_EQ(contents(dir_ / "a"), text);
#ifndef _WIN32  // Windows keeps the owner-only rule in the file's access list, not in mode bits
  EXPECT_EQ(fs::status(dir_ / "a").permissions(), fs::perms::owner_read | fs::perms::owner_write);
#endif

  ASSERT_TRUE(write_new_file(dir_ / "empty", {}).ok());
  EXPECT_EQ(fs::file_size(dir_ / "empty"), 0u);
}

TEST_F(NewFileTest, RefusesAPathThatIsAlreadyTaken) {
  std::ofstream(dir_ / "existing") << "old";
  EXPECT_FALSE(write_new_file(dir_ / "existing", span_of("new")).ok());
  EXPECT_EQ(contents(dir_ / "existing"), "old");

  // A link planted at the path is not followed, even to a missing target.
  KX_SKIP_UNDER_WINE("symbolic links cannot be created");
  fs::create_symlink(dir_ / "target", dir_ / "link");
  EXPECT_FALSE(write_new_file(dir_ / "link", span_of("new")).ok());
  EXPECT_FALSE(fs::exists(dir_ / "target"));
}

TEST_F(NewFileTest, MissingFolderFailsWithTheSystemsText) {
  auto s = write_new_file(dir_ / "absent" / "a", span_of("x"));
  ASSERT_FALSE(s.ok());
#ifdef _WIN32
  const char* missing_path = "(os error 3)";  // ERROR_PATH_NOT_FOUND
#else
  const char* missing_path = "(os error 2)";  // ENOENT
#endif
  EXPECT_NE(s.error().text.find(missing_path), std::string::npos) << s.error().text;
}

}  // namespace
}  // namespace platform
