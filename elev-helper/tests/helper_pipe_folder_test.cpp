// Who may create the helper's pipe on the POSIX stand-in: only the server's
// own user, through a folder no one else may write.
#include <gtest/gtest.h>

#include "elev_signing.h"
#include "helper_program.h"
#include "pipe_client.h"

namespace {

namespace fs = std::filesystem;
using kx_test::HelperCopy;

std::string folder_refused(const HelperCopy& copy) {
  return "Error: pipe folder " + (copy.machine() / "pipe").string() +
         " must be a folder of this user that no one else may write\n";
}

TEST(HelperPipeFolder, RefusesAFolderOthersMayWrite) {
  for (auto perms : {fs::perms::group_write, fs::perms::others_write}) {
    HelperCopy copy;
    fs::create_directories(copy.machine() / "pipe");
    fs::permissions(copy.machine() / "pipe", perms, fs::perm_options::add);
    auto r = copy.run({"console", kx_test::CloudKey::fresh().public_hex()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, folder_refused(copy));
  }
}

TEST(HelperPipeFolder, RefusesAMachineFolderOthersMayWriteOrThatIsALink) {
  {
    HelperCopy copy;
    fs::create_directories(copy.machine() / "pipe");
    fs::permissions(copy.machine(), fs::perms::others_write, fs::perm_options::add);
    auto r = copy.run({"console", kx_test::CloudKey::fresh().public_hex()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: pipe folder " + copy.machine().string() +
                         " must be a folder of this user that no one else may write\n");
  }
  {
    // Swapped for a link to a folder the user controls.
    HelperCopy copy;
    fs::create_directories(copy.dir() / "elsewhere" / "pipe");
    fs::create_directory_symlink(copy.dir() / "elsewhere", copy.machine());
    auto r = copy.run({"console", kx_test::CloudKey::fresh().public_hex()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: pipe folder " + copy.machine().string() +
                         " must be a folder of this user that no one else may write\n");
  }
}

TEST(HelperPipeFolder, RefusesAFolderOfAnotherUser) {
  HelperCopy copy;
  fs::create_directories(copy.machine() / "pipe");
  auto chown = platform::spawn_with_pipes({"chown", {"65534", (copy.machine() / "pipe").string()}, std::nullopt});
  ASSERT_TRUE(chown) << chown.error().text;
  if (chown->process.wait().value() != 0) GTEST_SKIP() << "giving the folder away needs root";
  auto r = copy.run({"console", kx_test::CloudKey::fresh().public_hex()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, folder_refused(copy));
}

TEST(HelperPipeFolder, CreatesItsFolderReadableByAllAndTheSocketOpenToAll) {
  HelperCopy copy;
  auto helper = copy.start({"console", kx_test::CloudKey::fresh().public_hex()});
  ASSERT_TRUE(helper->wait_listening()) << helper->err();
  auto folder = fs::status(copy.machine() / "pipe").permissions();
  EXPECT_EQ(folder & fs::perms::all, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
  auto socket = fs::symlink_status(copy.socket());
  EXPECT_EQ(socket.type(), fs::file_type::socket);
  EXPECT_EQ(socket.permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write |
                fs::perms::others_read | fs::perms::others_write);
}

TEST(HelperPipeFolder, ASecondServerFailsWhileTheFirstServes) {
  HelperCopy copy;
  const std::string key = kx_test::CloudKey::fresh().public_hex();
  auto first = copy.start({"console", key});
  ASSERT_TRUE(first->wait_listening()) << first->err();
  auto second = copy.run({"console", key});
  EXPECT_EQ(second.exit_code, 1);
  EXPECT_EQ(second.err, "Error: Address already in use (os error 98)\n");
  EXPECT_TRUE(kx_test::exchange(copy.socket(), "{}").has_value()) << "the first server still owns the pipe";
}

TEST(HelperPipeFolder, ReplacesTheSocketOfAServerThatDied) {
  HelperCopy copy;
  const std::string key = kx_test::CloudKey::fresh().public_hex();
  {
    auto killed = copy.start({"console", key});
    ASSERT_TRUE(killed->wait_listening()) << killed->err();
    killed->signal("KILL");
    killed->wait();
  }
  ASSERT_EQ(fs::symlink_status(copy.socket()).type(), fs::file_type::socket) << "left behind";
  auto next = copy.start({"console", key});
  ASSERT_TRUE(next->wait_listening()) << next->err();
  EXPECT_TRUE(kx_test::exchange(copy.socket(), "{}").has_value());
}

TEST(HelperPipeFolder, RefusesSomethingElseAtThePipesPath) {
  HelperCopy copy;
  fs::create_directories(copy.machine() / "pipe");
  std::ofstream(copy.socket()) << "not a socket";
  auto r = copy.run({"console", kx_test::CloudKey::fresh().public_hex()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: pipe " + copy.socket().string() + " exists and is not a socket of this user\n");
}

}  // namespace
