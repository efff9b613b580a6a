#include "elev-helper/service_host.h"

#include <gtest/gtest.h>

#include "elev-helper/helper_main.h"
#include "scoped_env.h"
#include "platform/service.h"

namespace elev {
namespace {

TEST(ServiceHost, ControlHandlerAnswersAndOnlyStopAndShutdownRequestAStop) {
  struct Case {
    std::uint32_t control;
    std::uint32_t answer;
  };
  const Case others[] = {
      {platform::kServiceControlInterrogate, 0},  {platform::kServiceControlPause, 120},
      {platform::kServiceControlContinue, 120},   {platform::kServiceControlPreshutdown, 120},
      {6 /* parameter change */, 120},           {128, 120},
      {255, 120},
  };
  for (const auto& c : others) {
    EXPECT_EQ(scm_control_handler(c.control), c.answer) << c.control;
    EXPECT_EQ(service_stop_requested.load(), 0) << c.control;
  }
  for (std::uint32_t stop : {platform::kServiceControlStop, platform::kServiceControlShutdown}) {
    service_stop_requested = 0;
    EXPECT_EQ(scm_control_handler(stop), 0u);
    EXPECT_EQ(service_stop_requested.load(), 1) << stop;
  }
  service_stop_requested = 0;
}

TEST(ServiceHost, KeySourcePrefersALongArgumentThenANonEmptySetting) {
  const std::string k32(32, 'k');
  struct Case {
    const char* name;
    std::optional<std::string> arg;
    std::optional<std::string> setting;
    std::string expected;
  };
  const Case cases[] = {
      {"32-byte argument", k32, "setting", k32},
      {"argument content is not examined", "not hex, yet longer than 31 bytes", std::nullopt,
       "not hex, yet longer than 31 bytes"},
      {"31-byte argument", std::string(31, 'a'), "setting", "setting"},
      {"setting kept as it is", std::nullopt, " spaced ", " spaced "},
      {"empty setting", std::nullopt, "", ""},
      {"neither", std::string(5, 'a'), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    kx_test::ScopedEnv setting("KX_CLOUD_PUBLIC_HEX", c.setting);
    std::optional<std::string_view> arg;
    if (c.arg) arg = *c.arg;
    EXPECT_EQ(resolve_cloud_public_key(arg), c.expected) << c.name;
  }
}

// Each argument's own quoting is tested with the quoting rule itself.
TEST(ServiceHost, CommandLineQuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(service_command_line(R"(C:\kx dir\h.exe)", std::string(64, 'a')),
            R"("C:\kx dir\h.exe" )" + std::string(64, 'a'));
  EXPECT_EQ(service_command_line(R"(C:\kx\h.exe)", std::nullopt), R"(C:\kx\h.exe)");
  EXPECT_EQ(service_command_line(R"(C:\kx\h.exe)", std::string("a \"b\"")), R"(C:\kx\h.exe "a \"b\"")");
}

}  // namespace
}  // namespace elev
