// kx-elev-helper "console": the pipe's framing and the verification key, seen
// from outside the program.
#include <gtest/gtest.h>

#include <cctype>

#include "elev_signing.h"
#include "helper_program.h"
#include "pipe_client.h"

namespace {

using kx_test::child_lines;
using kx_test::frame;
using kx_test::frame_header;
using kx_test::HelperCopy;
using kx_test::PipeClient;
using kx_test::ScopedEnv;

TEST(HelperConsole, AnswersOneFramePerConnectionAndDropsBadFrames) {
  HelperCopy copy;
  ScopedEnv no_setting("KX_CLOUD_PUBLIC_HEX", std::nullopt);
  auto helper = copy.start({"console", kx_test::CloudKey::fresh().public_hex()});
  ASSERT_TRUE(helper->wait_listening()) << helper->err();

  struct Answered {
    const char* name;
    std::string sent;
  };
  const Answered answered[] = {
      {"small body", frame("{}")},
      {"largest body", frame(std::string(65536, ' '))},
      {"second frame on the connection is never read", frame("{}") + frame("{}")},
  };
  for (const auto& c : answered) {
    PipeClient client(copy.socket());
    client.send(c.sent);
    EXPECT_TRUE(kx_test::is_refusal(client.read_frame())) << c.name;
    EXPECT_EQ(client.read_to_end(), "") << c.name << ": one answer, then closed";
  }

  struct Dropped {
    const char* name;
    std::string sent;
    std::string logged;
  };
  const Dropped dropped[] = {
      {"length 0", frame_header(0), "bad request length 0"},
      {"length 65537", frame_header(65537) + "{}", "bad request length 65537"},
      {"closed at once", "", "unexpected end of file"},
      {"half a length", frame_header(100).substr(0, 2), "unexpected end of file"},
      {"body cut short", frame_header(100) + std::string(50, 'x'), "early eof"},
  };
  std::string expected_log = child_lines(kx_test::kListeningLine);
  for (const auto& c : dropped) {
    PipeClient client(copy.socket());
    client.send(c.sent);
    client.finish_sending();
    EXPECT_EQ(client.read_to_end(), "") << c.name;
    expected_log += child_lines("elev request failed: " + c.logged + "\n");
    ASSERT_TRUE(helper->wait_for_stderr(expected_log)) << c.name << "\n" << helper->err();
  }

  // Still serving, and nothing else was logged.
  EXPECT_TRUE(kx_test::is_refusal(kx_test::exchange(copy.socket(), "{}")));
  EXPECT_EQ(helper->err(), expected_log);
}

std::string with_char_at(std::string s, std::size_t i, char c) {
  s[i] = c;
  return s;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(HelperConsole, TakesTheKeyFromItsArgumentOrTheSetting) {
  const std::string key = kx_test::CloudKey::fresh().public_hex();
  const std::string not_a_point = "02" + std::string(62, '0');  // y = 2 has no x on the curve
  struct Case {
    const char* name;
    std::optional<std::string> arg;
    std::optional<std::string> setting;
    std::optional<std::string> error;  // none: the pipe is served
  };
  const Case cases[] = {
      {"argument", key, std::nullopt, std::nullopt},
      {"upper-case argument", upper(key), std::nullopt, std::nullopt},
      {"argument wins over the setting", key, "zz", std::nullopt},
      {"setting", std::nullopt, key, std::nullopt},
      {"20-character argument is ignored", key.substr(0, 20), key, std::nullopt},
      {"no key", std::nullopt, std::nullopt, "public key must be 32 bytes"},
      {"empty setting", std::nullopt, "", "public key must be 32 bytes"},
      {"20-character argument and no setting", key.substr(0, 20), std::nullopt, "public key must be 32 bytes"},
      {"62 digits", key.substr(0, 62), std::nullopt, "public key must be 32 bytes"},
      {"63 digits", key.substr(0, 63), std::nullopt, "Odd number of digits"},
      {"setting with a leading space", std::nullopt, " " + key.substr(1), "Invalid character ' ' at position 0"},
      {"g at position 10", with_char_at(key, 10, 'g'), std::nullopt, "Invalid character 'g' at position 10"},
      {"not a curve point", not_a_point, std::nullopt, "signature error: Cannot decompress Edwards point"},
  };
  for (const auto& c : cases) {
    HelperCopy copy;
    ScopedEnv setting("KX_CLOUD_PUBLIC_HEX", c.setting);
    std::vector<std::string> args{"console"};
    if (c.arg) args.push_back(*c.arg);
    if (c.error) {
      auto r = copy.run(args);
      EXPECT_EQ(r.exit_code, 1) << c.name;
      EXPECT_EQ(r.err, child_lines("Error: " + *c.error + "\n")) << c.name;
      EXPECT_FALSE(kx_test::pipe_present(copy.socket())) << c.name;
    } else {
      auto helper = copy.start(args);
      ASSERT_TRUE(helper->wait_listening()) << c.name << "\n" << helper->err();
      EXPECT_TRUE(kx_test::is_refusal(kx_test::exchange(copy.socket(), "{}"))) << c.name;
    }
  }
}

}  // namespace
