// The Windows command line and search-path texts (built on every target) and
// the native search-path rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "shared/windows_command_line.h"

namespace platform {
namespace {

using Strings = std::vector<std::string>;

// The child's side: how CommandLineToArgvW and the C runtime split a command
// line. The first word is taken without escapes; afterwards 2n backslashes
// before a quote give n and the quote toggles quoting, 2n+1 give n and a
// literal quote, other backslashes are literal.
Strings parse_windows_command_line(std::string_view s) {
  Strings out;
  std::size_t i = 0;
  std::string first;
  if (!s.empty() && s[0] == '"') {
    std::size_t end = s.find('"', 1);
    first = std::string(s.substr(1, end - 1));
    i = end == std::string_view::npos ? s.size() : end + 1;
  } else {
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') first += s[i++];
  }
  out.push_back(first);
  for (;;) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i >= s.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < s.size() && (quoted || (s[i] != ' ' && s[i] != '\t'))) {
      if (s[i] == '\\') {
        std::size_t n = 0;
        while (i < s.size() && s[i] == '\\') ++n, ++i;
        if (i < s.size() && s[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) arg += '"', ++i;
        } else {
          arg.append(n, '\\');
        }
      } else if (s[i] == '"') {
        quoted = !quoted;
        ++i;
      } else {
        arg += s[i++];
      }
    }
    out.push_back(arg);
  }
  return out;
}

TEST(WindowsCommandLine, ExactForms) {
  struct Case {
    std::string program;
    Strings args;
    std::string line;
  };
  const Case cases[] = {
      {"sc", {"query", "Spooler"}, "\"sc\" query Spooler"},
      {"sc", {"config", "  Spooler  ", "start=", "demand"}, "\"sc\" config \"  Spooler  \" start= demand"},
      {"C:\\Program Files\\x\\winget.exe", {"install", ""}, "\"C:\\Program Files\\x\\winget.exe\" install \"\""},
      {"p", {"C:\\dir\\", "C:\\my dir\\"}, "\"p\" C:\\dir\\ \"C:\\my dir\\\\\""},
      {"p", {"a\"b", "a\\\"b"}, "\"p\" \"a\\\"b\" \"a\\\\\\\"b\""},
      {"p", {"tab\there", "line\nfeed"}, "\"p\" \"tab\there\" \"line\nfeed\""},
  };
  for (const Case& c : cases) {
    auto line = windows_text::command_line(c.program, c.args);
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(*line, c.line);
  }
}

TEST(WindowsCommandLine, ChildGetsEveryArgumentBack) {
  const Strings args = {"",           " ",         "plain",        "two words",   "\"",         "\\",
                        "\\\\",       "a\\",       "a\\\\",        "\\\"",        "a\\\"b c",   "end\\\\\"",
                        "\"quoted\"", "x\\y\\z\\", "IsInstalled=0 and Type='Software'", "$x=\"a b\"; exit 1",
                        "caf\u00e9",  "--id",      "\t"};
  auto line = windows_text::command_line("C:\\Windows\\System32\\sc.exe", args);
  ASSERT_TRUE(line.ok());
  Strings want = {"C:\\Windows\\System32\\sc.exe"};
  want.insert(want.end(), args.begin(), args.end());
  EXPECT_EQ(parse_windows_command_line(*line), want) << *line;
}

TEST(WindowsCommandLine, RefusesWhatCannotBeWritten) {
  EXPECT_EQ(windows_text::command_line("a\"b", {}).error().text, "program name contains a double quote");
  EXPECT_EQ(windows_text::command_line(std::string("a\0b", 3), {}).error().text,
            "program name contains a NUL character");
  EXPECT_EQ(windows_text::command_line("p", Strings{std::string("x\0", 2)}).error().text,
            "argument contains a NUL character");
}

TEST(WindowsPathList, SplitsWithQuotesAndJoinsBack) {
  EXPECT_EQ(windows_text::split_path_list("C:\\a;\"C:\\b;c\";;D:\\"), (Strings{"C:\\a", "C:\\b;c", "", "D:\\"}));
  EXPECT_EQ(windows_text::split_path_list("\"C:\\Program Files\"\\x"), (Strings{"C:\\Program Files\\x"}));
  EXPECT_TRUE(windows_text::split_path_list("").empty());

  const Strings entries = {"C:\\x;y", "C:\\z", ""};
  auto joined = windows_text::join_path_list(entries);
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ(*joined, "\"C:\\x;y\";C:\\z;");
  EXPECT_EQ(windows_text::split_path_list(*joined), entries);

  auto bad = windows_text::join_path_list(Strings{"C:\\ok", "C:\\a\"b"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text, "path segment contains `\"`");
}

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
