// The helper's log seen from outside the program: a standard error nobody
// reads holds neither the serving nor the stop.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "elev_signing.h"
#include "helper_program.h"
#include "pipe_client.h"
#include "test_platform.h"

namespace {

using kx_test::HelperCopy;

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

  bool serving = false;
  for (int i = 0; i < 3000 && !serving; ++i) {  // a guard against hangs, not a speed requirement
    serving = answers_now(copy.socket());
    if (!serving) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(serving);

  // Each writes a failure line.
  for (int i = 0; i < 3000; ++i) kx_test::PipeClient{copy.socket()};
  for (int i = 0; i < 100; ++i) {
    kx_test::PipeClient client(copy.socket());
    client.send(kx_test::frame_header(70000 + i));  // a line of a kind of its own each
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

}  // namespace
