// Who may create the helper's pipe on the POSIX stand-in: only the server's
// own user, through a folder no one else may write. On Windows, where the
// pipe is the system's, what stays is that one server owns the name while it
// lives, and a new one takes it once the old one is gone.
#include <gtest/gtest.h>

#include "elev_signing.h"
#include "helper_program.h"
#include "pipe_client.h"
#include "test_platform.h"

#ifdef _WIN32
#include <aclapi.h>
#include <sddl.h>
#endif

namespace {

namespace fs = std::filesystem;
using kx_test::HelperCopy;

std::string folder_refused(const HelperCopy& copy) {
  return "Error: pipe folder " + (copy.machine() / "pipe").string() +
         " must be a folder of this user that no one else may write\n";
}

TEST(HelperPipeFolder, RefusesAFolderOthersMayWrite) {
  KX_SKIP_ON_WINDOWS("the pipe's folder and its owner and modes");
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
  KX_SKIP_ON_WINDOWS("the pipe's folder and its owner and modes");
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
  KX_SKIP_ON_WINDOWS("the pipe's folder and its owner and modes");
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
  KX_SKIP_ON_WINDOWS("the pipe's folder and its owner and modes");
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
  KX_SKIP_UNDER_WINE("FILE_FLAG_FIRST_PIPE_INSTANCE is not enforced");
  HelperCopy copy;
  const std::string key = kx_test::CloudKey::fresh().public_hex();
  auto first = copy.start({"console", key});
  ASSERT_TRUE(first->wait_listening()) << first->err();
  auto second = copy.run({"console", key});
  EXPECT_EQ(second.exit_code, 1);
#ifdef _WIN32
  EXPECT_EQ(second.err, kx_test::child_lines("Error: " + kx_test::win32_error_text(5, "Access is denied.") + "\n"));
#else
  EXPECT_EQ(second.err, "Error: Address already in use (os error 98)\n");
#endif
  EXPECT_TRUE(kx_test::exchange(copy.socket(), "{}").has_value()) << "the first server still owns the pipe";
}

TEST(HelperPipeFolder, ReplacesTheSocketOfAServerThatDied) {
  HelperCopy copy;
  const std::string key = kx_test::CloudKey::fresh().public_hex();
  {
    auto killed = copy.start({"console", key});
    ASSERT_TRUE(killed->wait_listening()) << killed->err();
    killed->kill();
  }
#ifndef _WIN32
  ASSERT_EQ(fs::symlink_status(copy.socket()).type(), fs::file_type::socket) << "left behind";
#endif
  auto next = copy.start({"console", key});
  ASSERT_TRUE(next->wait_listening()) << next->err();
  EXPECT_TRUE(kx_test::exchange(copy.socket(), "{}").has_value());
}

TEST(HelperPipeFolder, RefusesSomethingElseAtThePipesPath) {
  KX_SKIP_ON_WINDOWS("a file in the socket's place");
  HelperCopy copy;
  fs::create_directories(copy.machine() / "pipe");
  std::ofstream(copy.socket()) << "not a socket";
  auto r = copy.run({"console", kx_test::CloudKey::fresh().public_hex()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: pipe " + copy.socket().string() + " exists and is not a socket of this user\n");
}

#ifdef _WIN32
// The system's pipe: any signed-in user may connect, read and write; only
// SYSTEM and administrators may do more (create instances among them), and
// nothing is inherited from above.
TEST(HelperPipeFolder, OnWindowsThePipeIsOpenToSignedInUsersAndFullyOnlyToSystemAndAdministrators) {
  HelperCopy copy;
  auto helper = copy.start({"console", kx_test::CloudKey::fresh().public_hex()});
  ASSERT_TRUE(helper->wait_listening()) << helper->err();
  HANDLE client = CreateFileW(copy.socket().wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE) << GetLastError();
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  PACL dacl = nullptr;
  DWORD rc = GetSecurityInfo(client, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                             &descriptor);
  CloseHandle(client);
  ASSERT_EQ(rc, static_cast<DWORD>(ERROR_SUCCESS));
  LPWSTR text = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1,
                                                                   DACL_SECURITY_INFORMATION, &text, nullptr));
  std::string sddl = common::utf16_to_utf8(reinterpret_cast<const char16_t*>(text));
  LocalFree(text);
  LocalFree(descriptor);
  // All generic rights are the pipe's all rights: Windows stores them as such
  // (FA), Wine as given (GA).
  for (auto at = sddl.find(";GA;"); at != std::string::npos; at = sddl.find(";GA;")) sddl.replace(at, 4, ";FA;");
  EXPECT_EQ(sddl, "D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x12019b;;;AU)");
}

// A squatter that created the name first does not get the helper's clients.
TEST(HelperPipeFolder, OnWindowsRefusesAPipeNameSomeoneElseCreatedFirst) {
  KX_SKIP_UNDER_WINE("FILE_FLAG_FIRST_PIPE_INSTANCE is not enforced");
  HelperCopy copy;
  HANDLE squatter = CreateNamedPipeW(copy.socket().wstring().c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE,
                                     PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
  ASSERT_NE(squatter, INVALID_HANDLE_VALUE) << GetLastError();
  auto r = copy.run({"console", kx_test::CloudKey::fresh().public_hex()});
  CloseHandle(squatter);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, kx_test::child_lines("Error: " + kx_test::win32_error_text(5, "Access is denied.") + "\n"));
}
#endif

}  // namespace
