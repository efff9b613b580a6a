// The native search-path rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"

namespace platform {
namespace {

using Strings = std::vector<std::string>;

#ifdef _WIN32
TEST(NativeSearchPath, WindowsRules) {
  EXPECT_EQ(split_search_path("C:\\bin;;\"D:\\a;b\""), (Strings{"C:\\bin", "", "D:\\a;b"}));
  EXPECT_TRUE(split_search_path("").empty());
  EXPECT_EQ(join_search_path(Strings{"C:\\a b;c", "D:\\d:e"}).value(), "\"C:\\a b;c\";D:\\d:e");
  EXPECT_EQ(join_search_path(Strings{"C:\\a\"b"}).error().text, "path segment contains `\"`");
}
#else
TEST(NativeSearchPath, PosixRules) {
  EXPECT_EQ(split_search_path("/usr/bin::/bin"), (Strings{"/usr/bin", "", "/bin"}));
  EXPECT_TRUE(split_search_path("").empty());
  EXPECT_EQ(join_search_path(Strings{"/a b;c", "/d"}).value(), "/a b;c:/d");
  EXPECT_EQ(join_search_path(Strings{"/a:b"}).error().text, "path segment contains separator `:`");
}
#endif

}  // namespace
}  // namespace platform
