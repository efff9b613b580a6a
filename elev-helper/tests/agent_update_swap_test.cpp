// update_agent: the checks before anything is touched, the stop / ".bak" /
// write / start sequence against the fake service controller, and what is
// left on disk after every way the swap can fail.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/file_replace.h"
#include "software_fixture.h"
#include "test_platform.h"

namespace software_test {
namespace {

namespace fs = std::filesystem;
using namespace elevation;
using Args = std::vector<std::string>;
using platform::file_testing::FileOp;

constexpr std::string_view kOldBuild = "agent build 1.0.0";
constexpr std::string_view kNewBuild = "agent build 2.0.0, somewhat longer";

// The system's text for a move onto a folder.
#ifdef _WIN32
const std::string kMoveOntoFolder = platform::os_error_text(std::error_code(5, std::system_category()));
#else
const std::string kMoveOntoFolder = "Is a directory (os error 21)";
#endif

class AgentUpdateTest : public SoftwareVerbTest {
 protected:
  void SetUp() override {
    SoftwareVerbTest::SetUp();
    fs::create_directories(target().parent_path());
    fakes.write("agent/tavrelon-agent-service.exe", kOldBuild);
    fakes.write("staged.exe", kNewBuild);
    services("TavrelonAgent\tRUNNING\tdemand\n");
  }
  void TearDown() override {
    platform::file_testing::clear_faults();
    SoftwareVerbTest::TearDown();
  }

  fs::path target() const { return fakes.dir() / "agent" / "tavrelon-agent-service.exe"; }
  fs::path backup() const { return target().string() + ".bak"; }
  void services(const std::string& table) { fakes.write("sc.services", table); }
  std::string service_state() { return fakes.read("sc.services"); }

  UpdateAgent update(std::string service = "TavrelonAgent") const {
    return UpdateAgent{"2.0.0",
                       kNow,
                       sha256_of(kOldBuild),
                       (fakes.dir() / "staged.exe").string(),
                       sha256_of(kNewBuild),
                       std::move(service),
                       target().string()};
  }
  // The sc commands run, queries left out.
  std::vector<Args> sc_commands() const {
    std::vector<Args> out;
    for (Args& call : fakes.calls("sc")) {
      if (call[0] != "query") out.push_back(std::move(call));
    }
    return out;
  }
};

TEST_F(AgentUpdateTest, SwapsTheFileAndRestartsTheService) {
  UpdateAgent v = update();
  v.replaces_sha256 = "  " + common::ascii_upper(v.replaces_sha256) + " ";
  EXPECT_EQ(run(v), answer_of(true, "agent updated to v2.0.0 (sha256 verified); 'TavrelonAgent' restarted"));
  EXPECT_EQ(text_of(target()), kNewBuild);
  EXPECT_FALSE(fs::exists(backup()));
  EXPECT_EQ(text_of(fakes.dir() / "staged.exe"), kNewBuild);
  EXPECT_EQ(sc_commands(), (std::vector<Args>{{"stop", "TavrelonAgent"}, {"start", "TavrelonAgent"}}));
  EXPECT_NE(service_state().find("RUNNING"), std::string::npos);
}

TEST_F(AgentUpdateTest, ServiceThatWasNotRunningIsUpdatedAndStarted) {
  services("TavrelonAgent\tSTOPPED\tdemand\n");
  EXPECT_TRUE(run(update()).ok);
  EXPECT_EQ(text_of(target()), kNewBuild);
  EXPECT_NE(service_state().find("RUNNING"), std::string::npos);
}

TEST_F(AgentUpdateTest, ArgumentChecksRefuseBeforeAnyFileIsRead) {
  struct Case {
    std::function<void(UpdateAgent&)> change;
    std::string refusal;
  } cases[] = {
      {[](UpdateAgent& v) { v.service = " \t"; }, "refused: empty service name"},
      {[](UpdateAgent& v) { v.service = "Tavrelon\nAgent"; }, "refused: invalid service name"},
      {[](UpdateAgent& v) { v.service = " lsass"; }, "refused: ' lsass' is a system-critical service"},
      {[](UpdateAgent& v) { v.service = " kxagentelevhelper "; },
       "refused: the elevation helper cannot update itself (it would stop the process mid-swap)"},
      {[](UpdateAgent& v) { v.staged_path = "  "; }, "refused: empty staged_path/target_path"},
      {[](UpdateAgent& v) { v.target_path = ""; }, "refused: empty staged_path/target_path"},
      {[](UpdateAgent& v) { v.replaces_sha256.pop_back(); }, "refused: replaces_sha256 must be 64 hex chars"},
      {[](UpdateAgent& v) { v.sha256[10] = 'g'; }, "refused: sha256 must be 64 hex chars"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    UpdateAgent v = update();
    // Unreadable files would give another answer if they were looked at.
    v.target_path = v.target_path.empty() ? v.target_path : v.target_path + ".missing";
    c.change(v);
    EXPECT_EQ(run(v), refused_response(c.refusal));
  }
  EXPECT_TRUE(fakes.calls("sc").empty());
}

TEST_F(AgentUpdateTest, FilesThatDoNotMatchTheSignedDigestsAreRefused) {
  struct Case {
    std::function<void(UpdateAgent&)> change;
    std::string answer;
  } cases[] = {
      {[](UpdateAgent& v) { v.target_path += ".missing"; },
       "refused: cannot read installed agent build: " + no_such_file_text()},
      {[](UpdateAgent& v) { v.replaces_sha256 = sha256_of("another build"); },
       "refused: installed agent does not match the cloud-authorized source build"},
      {[](UpdateAgent& v) { v.staged_path += ".missing"; },
       "refused: cannot read staged build: " + no_such_file_text()},
      {[](UpdateAgent& v) { v.sha256 = sha256_of("another build"); },
       "refused: staged build does not match the cloud-signed sha256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    UpdateAgent v = update();
    c.change(v);
    EXPECT_EQ(run(v), answer_of(false, c.answer));
  }
  EXPECT_TRUE(fakes.calls("sc").empty());
  EXPECT_EQ(text_of(target()), kOldBuild);
}

TEST_F(AgentUpdateTest, ServiceThatCannotBeStoppedLeavesEverythingAsItWas) {
  fakes.write("agent/Missing.exe", kOldBuild);
  UpdateAgent v = update("Missing");
  v.target_path = (fakes.dir() / "agent" / "Missing.exe").string();
  EXPECT_EQ(run(v), answer_of(false, "update aborted (nothing changed): could not stop 'Missing': "));
  EXPECT_EQ(text_of(fakes.dir() / "agent" / "Missing.exe"), kOldBuild);
}

TEST_F(AgentUpdateTest, NewBuildThatDoesNotStartIsRolledBack) {
  // A disabled service stops but cannot be started again.
  services("TavrelonAgent\tRUNNING\tdisabled\n");
  EXPECT_EQ(run(update()), answer_of(false, "update rolled back: v2.0.0 failed to start 'TavrelonAgent': "));
  EXPECT_EQ(text_of(target()), kOldBuild);
  EXPECT_FALSE(fs::exists(backup()));
  EXPECT_EQ(sc_commands(),
            (std::vector<Args>{{"stop", "TavrelonAgent"}, {"start", "TavrelonAgent"}, {"start", "TavrelonAgent"}}));
}

// The old file could not be moved aside: nothing is overwritten, the service
// is started again on the old build.
TEST_F(AgentUpdateTest, UpdateStopsWhenTheBackupCannotBeMade) {
  fs::create_directories(fs::path(backup()) / "occupied");
  EXPECT_EQ(run(update()), answer_of(false, "update aborted (nothing changed): could not move '" + target().string() +
                                                "' to its backup: " + kMoveOntoFolder));
  EXPECT_EQ(text_of(target()), kOldBuild);
  EXPECT_EQ(sc_commands(), (std::vector<Args>{{"stop", "TavrelonAgent"}, {"start", "TavrelonAgent"}}));
  EXPECT_NE(service_state().find("RUNNING"), std::string::npos);
}

TEST_F(AgentUpdateTest, FailedWriteRestoresTheOldBuild) {
  KX_SKIP_ON_WINDOWS("fault injection of the POSIX file calls");
  platform::file_testing::fail_next(FileOp::Write, target(), ENOSPC);
  EXPECT_EQ(run(update()), answer_of(false, "update failed writing '" + target().string() +
                                                "': No space left on device (os error 28) (rolled back, "
                                                "service restarted)"));
  EXPECT_EQ(text_of(target()), kOldBuild);
  EXPECT_FALSE(fs::exists(backup()));
  EXPECT_NE(service_state().find("RUNNING"), std::string::npos);
}

// When the old build cannot be put back, the answer says so and where it is.
TEST_F(AgentUpdateTest, FailedRestoreIsNeverReportedAsRolledBack) {
  KX_SKIP_ON_WINDOWS("fault injection of the POSIX file calls");
  platform::file_testing::fail_next(FileOp::Write, target(), ENOSPC);
  platform::file_testing::fail_next(FileOp::Move, backup(), EACCES);
  EXPECT_EQ(run(update()), answer_of(false, "update failed writing '" + target().string() +
                                                "': No space left on device (os error 28) (ROLLBACK FAILED: "
                                                "Permission denied (os error 13); previous build left at '" +
                                                backup().string() + "')"));
  EXPECT_EQ(text_of(backup()), kOldBuild);

  services("TavrelonAgent\tRUNNING\tdisabled\n");
  fakes.write("agent/tavrelon-agent-service.exe", kOldBuild);
  fs::remove(backup());
  platform::file_testing::fail_next(FileOp::Move, backup(), EACCES);
  EXPECT_EQ(run(update()), answer_of(false,
                                     "update failed: v2.0.0 failed to start 'TavrelonAgent':  (ROLLBACK "
                                     "FAILED: Permission denied (os error 13); previous build left at '" +
                                         backup().string() + "')"));
  EXPECT_EQ(text_of(backup()), kOldBuild);
  EXPECT_EQ(text_of(target()), kNewBuild);
}

TEST_F(AgentUpdateTest, AuthorizationOutsideTheWindowIsRefused) {
  UpdateAgent v = update();
  v.expires_unix = kNow - 61;
  EXPECT_EQ(run(v), refused_response("refused: agent update authorization expired"));
  v.expires_unix = kNow + 1201;
  EXPECT_EQ(run(v), refused_response("refused: agent update authorization expiry is too far in the future"));
  EXPECT_TRUE(fakes.calls("sc").empty());
}

}  // namespace
}  // namespace software_test
