// The Windows command line and search-path texts.
#include "common/windows_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace common::windows_text {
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
    auto line = command_line(c.program, c.args);
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(*line, c.line);
  }
}

// One argument alone: left as it is when nothing in it needs quoting, so that
// a service's command line stays as short as the manager shows it.
TEST(WindowsCommandLine, QuotesOnlyTheArgumentsThatNeedIt) {
  struct Case {
    std::string arg;
    std::string quoted;
  };
  const Case cases[] = {
      {R"(C:\Program Files\kx\kx-elev-helper.exe)", R"("C:\Program Files\kx\kx-elev-helper.exe")"},
      {R"(C:\kx\kx-elev-helper.exe)", R"(C:\kx\kx-elev-helper.exe)"},
      {"", R"("")"},
      {"a\tb", "\"a\tb\""},
      {"a\vb", "\"a\vb\""},
      {"a\nb", "\"a\nb\""},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\"b c)", R"("a\\\"b c")"},
      {R"(dir with space\)", R"("dir with space\\")"},
      {R"(dir with space\\)", R"("dir with space\\\\")"},
      {R"(back\slash only)", R"("back\slash only")"},
  };
  for (const Case& c : cases) {
    std::string out = "x";
    append_quoted_argument(out, c.arg);
    EXPECT_EQ(out, "x" + c.quoted) << c.arg;
  }
}

TEST(WindowsCommandLine, ChildGetsEveryArgumentBack) {
  const Strings args = {"",           " ",         "plain",        "two words",   "\"",         "\\",
                        "\\\\",       "a\\",       "a\\\\",        "\\\"",        "a\\\"b c",   "end\\\\\"",
                        "\"quoted\"", "x\\y\\z\\", "IsInstalled=0 and Type='Software'", "$x=\"a b\"; exit 1",
                        "caf\u00e9",  "--id",      "\t"};
  auto line = command_line("C:\\Windows\\System32\\sc.exe", args);
  ASSERT_TRUE(line.ok());
  Strings want = {"C:\\Windows\\System32\\sc.exe"};
  want.insert(want.end(), args.begin(), args.end());
  EXPECT_EQ(parse_windows_command_line(*line), want) << *line;
}

TEST(WindowsCommandLine, RefusesWhatCannotBeWritten) {
  EXPECT_EQ(command_line("a\"b", {}).error().text, "program name contains a double quote");
  EXPECT_EQ(command_line(std::string("a\0b", 3), {}).error().text,
            "program name contains a NUL character");
  EXPECT_EQ(command_line("p", Strings{std::string("x\0", 2)}).error().text,
            "argument contains a NUL character");
}

TEST(WindowsPathList, SplitsWithQuotesAndJoinsBack) {
  EXPECT_EQ(split_path_list("C:\\a;\"C:\\b;c\";;D:\\"), (Strings{"C:\\a", "C:\\b;c", "", "D:\\"}));
  EXPECT_EQ(split_path_list("\"C:\\Program Files\"\\x"), (Strings{"C:\\Program Files\\x"}));
  EXPECT_TRUE(split_path_list("").empty());

  const Strings entries = {"C:\\x;y", "C:\\z", ""};
  auto joined = join_path_list(entries);
  ASSERT_TRUE(joined.ok());
  EXPECT_EQ(*joined, "\"C:\\x;y\";C:\\z;");
  EXPECT_EQ(split_path_list(*joined), entries);

  auto bad = join_path_list(Strings{"C:\\ok", "C:\\a\"b"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text, "path segment contains `\"`");
}

}  // namespace
}  // namespace common::windows_text
