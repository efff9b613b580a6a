// The table of children this process collects itself outlives the process's
// exit: a detached reaper thread (of a launched broker, or msiexec) may still
// release its child while the process runs the destructors of its statics.
#ifdef _WIN32
#include <gtest/gtest.h>
TEST(OwnChildren, PosixCasesNotOnWindows) { GTEST_SKIP() << "Windows forgets a child whose handles are closed"; }
#else

#include "posix/own_children.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace platform::posix {
namespace {

// An exit handler registered before the table first serves runs after the
// table's destructor would have: there it stands for the reaper thread.
// (A fresh process, so that nothing used the table before; a sanitized build
// reports a use of a destroyed table.)
TEST(OwnChildren, AChildIsReleasedWhileTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit([] {
          release_child(4242);
          claim_child(4243);
          reap_unclaimed_children();
        });
        claim_child(4242);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform::posix

#endif  // _WIN32
