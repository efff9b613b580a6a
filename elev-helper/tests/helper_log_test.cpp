// The helper's log seen from outside the program: a standard error nobody
// reads holds neither the serving nor the stop.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "actions/registry.h"
#include "elev_signing.h"
#include "eventually.h"
#include "helper_program.h"
#include "pipe_client.h"
#include "platform/registry.h"
#include "test_platform.h"

namespace {

using kx_test::HelperCopy;

// A regular expression that matches `text` as it is.
[[maybe_unused]] std::string literal(const std::string& text) { return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"); }

// How many lines of `text` a line matching `line` (a regular expression)
// stands for: one each, and the count of more like it that follows one.
[[maybe_unused]] std::size_t counted(const std::string& text, const std::string& line) {
  const std::regex whole("^(" + line + R"()( \(and (\d+) more like it in the last second\))?$)");
  std::size_t n = 0;
  std::istringstream lines(text);
  std::smatch m;
  for (std::string l; std::getline(lines, l);) {
    if (std::regex_match(l, m, whole)) n += 1 + (m[3].matched ? std::stoul(m[3].str()) : 0);
  }
  return n;
}

[[maybe_unused]] bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

#ifndef _WIN32
// Whether the helper answers a plain request now.
bool answers_now(const std::filesystem::path& socket) {
  try {
    return kx_test::is_refusal(kx_test::exchange(socket, "{}"));
  } catch (const std::system_error&) {
    return false;  // not listening yet
  }
}
#endif

TEST(HelperLog, AStandardErrorNobodyReadsHoldsNeitherTheServingNorTheStop) {
  KX_SKIP_ON_WINDOWS("a signal and a shell's filler on the pipe are POSIX's");
#ifndef _WIN32
  HelperCopy copy;
  const auto cloud = kx_test::CloudKey::fresh();
  // The test never reads the helper's standard error, and a filler outside
  // the helper's process keeps that pipe full from the start, whatever its
  // size: every line the helper writes would wait.
  auto child = platform::spawn_with_pipes(
      {"sh", {"-c", "(yes filler >&2 &) && exec \"$0\" console \"$1\"", copy.exe().string(), cloud.public_hex()},
       std::nullopt});
  ASSERT_TRUE(child) << child.error().text;
  platform::ChildProcess& helper = child->process;

  ASSERT_TRUE(kx_test::eventually([&] { return answers_now(copy.socket()); }));

  // Each writes a failure line.
  for (int i = 0; i < 3000; ++i) kx_test::PipeClient{copy.socket()};
  for (int i = 0; i < 100; ++i) {
    kx_test::PipeClient client(copy.socket());
    client.send(kx_test::frame_header(70000 + i));  // each a length of its own
    client.finish_sending();
  }

  const std::string body = kx_test::request_body(
      cloud.sign("op-log", elevation::ServiceControl{"lsass", elevation::ServiceControlAction::Stop}));
  EXPECT_EQ(kx_test::exchange(copy.socket(), body),
            R"({"ok":false,"message":"refused: 'lsass' is a system-critical service","change":null})");

  auto kill = platform::spawn_with_pipes({"kill", {"-TERM", std::to_string(helper.pid())}, std::nullopt});
  ASSERT_TRUE(kill) << kill.error().text;
  ASSERT_EQ(kill->process.wait().value(), 0);
  EXPECT_EQ(helper.wait().value(), 0);
#endif
}

// Verbs that ran and whose clients left before their answers, among other
// clients' failures of the same second: more lengths out of bounds than the
// log follows kinds, or a flood of refusals whose clients left the same way.
// Each verb's line is written with its text, and its count is its own.
TEST(HelperLog, TheFailedAnswersOfVerbsThatRanKeepTheirLineAndTheirCountBesideACrowdOfFailures) {
  KX_SKIP_ON_WINDOWS("a client that stops reading is a half-close, which a Windows pipe lacks");
#ifndef _WIN32
  using Client = std::unique_ptr<kx_test::PipeClient>;
  const std::string broken_pipe = "Broken pipe";  // the system's words for the failed write
  struct Case {
    const char* name;
    std::function<Client(const std::filesystem::path& socket, int i)> crowd;
    std::string crowd_line;  // a regular expression
  };
  const Case cases[] = {
      {"100 lengths out of bounds",
       [](const std::filesystem::path& socket, int i) {
         auto c = std::make_unique<kx_test::PipeClient>(socket);
         c->send(kx_test::frame_header(70000 + i));
         c->finish_sending();
         return c;
       },
       R"(elev request failed: bad request length 700\d\d)"},
      {"100 refusals whose clients left",
       [](const std::filesystem::path& socket, int) {
         auto c = std::make_unique<kx_test::PipeClient>(socket);
         c->stop_reading();
         c->send_frame("{}");
         return c;
       },
       literal("elev request failed: " + broken_pipe)},
  };
  const std::string verb_line = "elev request failed: " + broken_pipe + " (the verb ran)";
  const std::string key = "SOFTWARE\\Kx\\LogKinds";
  for (const auto& c : cases) {
    HelperCopy copy;
    const auto cloud = kx_test::CloudKey::fresh();
    auto helper = copy.start({"console", cloud.public_hex()});
    ASSERT_TRUE(helper->wait_listening()) << helper->err();

    // Held until the end: a client's close is no part of what is logged.
    std::vector<Client> clients;
    std::vector<std::string> written;
    for (int i = 0; i < 100; ++i) {
      clients.push_back(c.crowd(copy.socket(), i));
      if (i % 30 != 10) continue;
      written.push_back("Left" + std::to_string(i));
      auto verb = std::make_unique<kx_test::PipeClient>(copy.socket());
      verb->stop_reading();
      verb->send_frame(kx_test::request_body(
          cloud.sign("op-" + written.back(), elevation::ApplyChangeHklm{key, written.back(), "set_dword", "1"})));
      clients.push_back(std::move(verb));
    }
    EXPECT_TRUE(kx_test::eventually([&] {
      const std::string log = helper->err();
      return counted(log, c.crowd_line) == 100 && counted(log, literal(verb_line)) == written.size();
    })) << c.name << "\n" << helper->err();
    const std::string log = helper->err();
    EXPECT_TRUE(has_line(log, verb_line)) << c.name << ": the first is written as it is\n" << log;
    EXPECT_EQ(log.find("of various kinds"), std::string::npos) << c.name << "\n" << log;

    // The verbs ran: their values are there.
    platform::reg_testing::set_registry_dir(copy.machine() / "registry");
    for (const std::string& name : written) {
      auto value = actions::read_registry_value({key, name});
      EXPECT_TRUE(value.ok() && value->existed) << c.name << ": " << name;
    }
    platform::reg_testing::set_registry_dir({});
  }
#endif
}

}  // namespace
