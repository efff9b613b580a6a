// The runner against a real child program (tests/support/programs/fake_child).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "actions/command.h"
#include "common/hex.h"
#include "common/text.h"
#include "fake_programs.h"
#include "platform/env.h"
#include "test_platform.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace actions {
namespace {

#ifdef _WIN32
const std::string kExe = ".exe";
#else
const std::string kExe;
#endif
const std::string kChild = std::string(KX_SUPPORT_DIR) + "/fake_child" + kExe;
using kx_test::fake::kPathListSeparator;
const std::string kOutputNote = "\n\u2026[output truncated at 64 KB]";
const std::string kStderrNote = "\n\u2026[stderr truncated at 64 KB]";

CommandOutcome run_child(const std::vector<std::string>& args, std::uint64_t timeout = 30,
                         const std::vector<std::int32_t>& accepted = {0}) {
  return run_command_accepting(kChild, args, timeout, accepted);
}

TEST(CommandRunner, TrimsBothStreamsButKeepsInnerWhiteSpace) {
  auto r = run_child({"out=\n\n \t hello\n  world \t\n\n", "err=\r\n warn ing \n"});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.stdout_text, "hello\n  world");
  EXPECT_EQ(r.stderr_text, "warn ing");
}

TEST(CommandRunner, TrimsUnicodeWhiteSpace) {
  // U+3000 IDEOGRAPHIC SPACE and U+00A0 NO-BREAK SPACE around the text.
  auto r = run_child({"out=\u3000\u00a0text\u00a0\u3000"});
  EXPECT_EQ(r.stdout_text, "text");
}

TEST(CommandRunner, ReplacesInvalidUtf8) {
  auto r = run_child({"out-hex=61ff62c3"});
  EXPECT_EQ(r.stdout_text, "a\uFFFDb\uFFFD");
}

TEST(CommandRunner, KeepsExactlyTheCapWithoutNote) {
  auto r = run_child({"out-bytes=65536", "err-bytes=65536"});
  EXPECT_EQ(r.stdout_text, std::string(65536, 'x'));
  EXPECT_EQ(r.stderr_text, std::string(65536, 'y'));
}

TEST(CommandRunner, TruncatesPastTheCapAndNotesIt) {
  // Far beyond the cap too: the child must never stall on a full pipe.
  auto r = run_child({"out-bytes=65537", "err-bytes=1000000"});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.stdout_text, std::string(65536, 'x') + kOutputNote);
  EXPECT_EQ(r.stderr_text, std::string(65536, 'y') + kStderrNote);
}

TEST(CommandRunner, NoteFollowsTheTrimmedText) {
  auto r = run_child({"out=  ", "out-bytes=65534", "out=  \n\n"});
  EXPECT_EQ(r.stdout_text, std::string(65534, 'x') + kOutputNote);
}

TEST(CommandRunner, AcceptedExitCodesDecideOk) {
  struct Case {
    std::string code;
    std::vector<std::int32_t> accepted;
    bool ok;
  };
  const Case cases[] = {
      {"0", {0}, true},
      {"1", {0}, false},
      {"3010", {0, 3010}, true},
      {"3010", {0}, false},
      {"1641", {0, 1641, 3010}, true},
      {"1605", {0, 1641, 3010}, false},
      {"-2147024891", {-2147024891}, true},  // 0x80070005 read as signed 32-bit
      {"0", {}, false},
  };
  for (const Case& c : cases) {
    auto r = run_child({"out=done", "exit=" + c.code}, 30, c.accepted);
    EXPECT_EQ(r.ok, c.ok) << "exit " << c.code;
    EXPECT_EQ(r.stdout_text, "done");
    EXPECT_EQ(r.stderr_text, "") << "a rejected code adds no message";
  }
}

TEST(CommandRunner, TimeOutOfZeroKillsAtTheFirstPoll) {
  auto r = run_child({"sleep-ms=60000"}, 0);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.stdout_text, "");
  EXPECT_EQ(r.stderr_text, "command timed out after 0s and was killed\n");
}

TEST(CommandRunner, UnrepresentableTimeOutMeansNoDeadline) {
  auto r = run_child({"out=fine"}, UINT64_MAX);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.stdout_text, "fine");
}

// The child writes at once and then sleeps; the time-outs below leave a
// loaded machine ample time to start it and see its first words.
TEST(CommandRunner, TimedOutRunKeepsWhatWasWritten) {
  auto r = run_child({"out=partial", "err=progress", "sleep-ms=60000"}, 10);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.stdout_text, "partial");
  EXPECT_EQ(r.stderr_text, "command timed out after 10s and was killed\nprogress");
}

TEST(CommandRunner, TimedOutRunWithTruncatedStderr) {
  auto r = run_child({"err-bytes=70000", "sleep-ms=60000"}, 10);
  EXPECT_EQ(r.stderr_text, "command timed out after 10s and was killed\n" + std::string(65536, 'y') + kStderrNote);
}

// The grandchild holds the child's standard output. Only when the time-out
// ends the whole tree does that pipe close, so the text arrives; a runner that
// killed the child alone would give up on the stream and report it empty.
TEST(CommandRunner, TimeOutEndsTheWholeProcessTree) {
  auto r = run_child({"out=before", "grandchild=60", "sleep-ms=60000"}, 10);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.stdout_text, "before");
  EXPECT_TRUE(r.stderr_text.starts_with("command timed out after 10s and was killed\n")) << r.stderr_text;
}

TEST(CommandRunner, StreamHeldByAGrandchildCountsAsEmpty) {
  auto r = run_child({"out=lost", "grandchild=60"});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.stdout_text, "") << "the reader's result did not arrive within 2 seconds";
  // stderr holds the grandchild's pid; a child that ended by itself leaves it
  // running, so end it here.
  ASSERT_TRUE(common::parse_u32(r.stderr_text).has_value()) << r.stderr_text;
#ifdef _WIN32
  // By handle, after checking what it is: a number alone may already name
  // another process there.
  HANDLE grandchild = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                  *common::parse_u32(r.stderr_text));
  ASSERT_NE(grandchild, nullptr) << "the grandchild ended with its parent";
  wchar_t image[MAX_PATH];
  DWORD size = MAX_PATH;
  ASSERT_TRUE(QueryFullProcessImageNameW(grandchild, 0, image, &size));
  EXPECT_TRUE(std::wstring_view(image, size).ends_with(L"fake_child.exe")) << "not the grandchild";
  EXPECT_TRUE(TerminateProcess(grandchild, 1));
  CloseHandle(grandchild);
#else
  EXPECT_TRUE(run_command_timed("kill", {r.stderr_text}, 30).ok);
#endif
}

TEST(CommandRunner, ProgramNotFound) {
  auto r = run_command_timed("kx-no-such-program", {}, 30);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.stdout_text, "");
  EXPECT_EQ(r.stderr_text, "spawn failed: program not found");
}

TEST(CommandRunner, PassesEachArgumentUnchanged) {
  const std::vector<std::string> args = {"plain", "two words", "", "quote\"inside", "trailing\\",
                                         "line\nfeed", "tab\there", "caf\u00e9", "$HOME;`x`|&"};
  std::vector<std::string> call = {"echo-args"};
  call.insert(call.end(), args.begin(), args.end());
  auto r = run_child(call);
  std::vector<std::string> got;
  std::string_view rest = r.stdout_text;
  for (std::size_t lf; !rest.empty(); rest.remove_prefix(lf + 1)) {
    lf = rest.find('\n');
    auto bytes = common::hex_decode(rest.substr(0, lf));
    ASSERT_TRUE(bytes.ok());
    got.emplace_back(bytes->begin(), bytes->end());
    if (lf == std::string_view::npos) break;
  }
  EXPECT_EQ(got, args);
}

TEST(CommandRunner, ArgumentWithNulIsRefusedBeforeStarting) {
  auto r = run_child({std::string("out=a\0b", 7)});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.stderr_text, "spawn failed: argument contains a NUL character");
}

TEST(CommandRunner, BrokerRunnerAcceptsOnlyZero) {
  EXPECT_TRUE(broker::run_command(kChild, {"exit=0"}, 30).ok);
  auto r = broker::run_command(kChild, {"out=x", "exit=3010"}, 30);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.stdout_text, "x");
  EXPECT_EQ(broker::run_command(kChild, {"sleep-ms=60000"}, 0).stderr_text,
            "command timed out after 0s and was killed\n");
}

class ExtraPathTest : public ::testing::Test {
 protected:
  kx_test::fake::FakeProgramDir fakes;
};

TEST_F(ExtraPathTest, ExtraFoldersGoInFrontOfPathForTheChildOnly) {
  std::string before = platform::get_env("PATH").value_or("");
  auto r = run_command(kChild, {"env=PATH"}, 30, {0}, {"/opt/one", "/opt/two words"});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.stdout_text, std::string("/opt/one") + kPathListSeparator + "/opt/two words" + kPathListSeparator + before);
  EXPECT_EQ(platform::get_env("PATH").value_or(""), before);
}

TEST_F(ExtraPathTest, NoExtraFoldersLeavesPathAlone) {
  auto r = run_command(kChild, {"env=PATH"}, 30, {0}, {});
  EXPECT_EQ(r.stdout_text, platform::get_env("PATH").value_or(""));
}

TEST_F(ExtraPathTest, BareNameIsFoundInAnExtraFolderFirst) {
  std::filesystem::path extra = fakes.dir() / "extra";
  std::filesystem::create_directories(extra);
#ifdef _WIN32
  std::filesystem::copy_file(kChild, extra / "winget.exe");
#else
  std::filesystem::create_symlink(kChild, extra / "winget");
#endif
  fakes.install("winget", "fake_winget");  // on PATH, must lose
  auto r = run_command("winget", {"out=from-extra"}, 30, {0}, {extra.string()});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.stdout_text, "from-extra");
  EXPECT_TRUE(fakes.calls("winget").empty());
}

TEST_F(ExtraPathTest, UnjoinableFolderStopsTheRunBeforeAnythingStarts) {
  fakes.install("winget", "fake_winget");
#ifdef _WIN32
  // A ";" would be quoted; a double quote cannot be written.
  auto r = run_command("winget", {"list"}, 30, {0}, {"C:\\a\"b"});
  const std::string refusal = "path segment contains `\"`";
#else
  auto r = run_command("winget", {"list"}, 30, {0}, {"/opt/a:b"});
  const std::string refusal = "path segment contains separator `:`";
#endif
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.stdout_text, "");
  EXPECT_EQ(r.stderr_text, "failed to construct executable dependency path: " + refusal);
  EXPECT_TRUE(fakes.calls("winget").empty());
}

// Callers name Windows programs ("msiexec.exe"); the stand-in finds the fake
// installed without the extension, Windows the fake in the system folder's
// place, and its 32-bit exit code arrives intact.
TEST_F(ExtraPathTest, WindowsProgramNameReachesTheFake) {
  fakes.install("msiexec", "fake_msiexec");
  fakes.write("msiexec.exit", "3010");
  const std::vector<std::string> args = {"/i", "C:\\Temp\\a b.msi", "/qn", "/norestart"};
  EXPECT_TRUE(run_command_accepting("msiexec.exe", args, 30, {0, 1641, 3010}).ok);
  EXPECT_FALSE(run_command_accepting("msiexec.exe", args, 30, {0}).ok);
  EXPECT_EQ(fakes.calls("msiexec"), (std::vector<std::vector<std::string>>{args, args}));
}

#ifndef _WIN32
// A descriptor this process holds without close-on-exec (one it inherited,
// say) does not reach the command: it gets its three streams and the exit
// code channel only.
TEST(CommandRunner, TheCommandGetsNoDescriptorItWasNotGiven) {
  const int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC, on purpose
  ASSERT_GE(leaked, 3);
  auto r = run_child({"fds"});
  ::close(leaked);
  EXPECT_TRUE(r.ok) << r.stderr_text;
  EXPECT_EQ(r.stdout_text, "");
}
#endif

}  // namespace
}  // namespace actions
