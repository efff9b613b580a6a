// UI Automation start, contexts and identity lines on the stand-in desktop.
#include <gtest/gtest.h>

#include <thread>

#include "desktop/desktop_context.h"
#include "desktop/input_desktop.h"
#include "platform/desktop_testing.h"
#include "standin_desktop.h"

namespace desktop {
namespace {

namespace dt = platform::desktop_testing;
using testing::StandInDesktop;

// Attachment is kept per thread: each case runs on a thread of its own.
template <typename F>
auto on_new_thread(F f) {
  decltype(f()) out{common::make_error("not run")};
  std::thread([&] { out = f(); }).join();
  return out;
}

class Context : public StandInDesktop {
 protected:
  std::optional<std::string> identity_of(const std::string& scene, const char* image) {
    const auto hwnds = show(scene, image);
    if (hwnds.empty()) return "no window";
    auto context = open_desktop_context(hwnds[0]);
    EXPECT_TRUE(context.ok());
    return context.ok() ? window_identity(*context) : std::nullopt;
  }
};

TEST_F(Context, AttachmentFailuresNameBothDesktops) {
  ASSERT_TRUE(dt::set_desktop_open_failures(5, 2).ok());
  auto attached = on_new_thread([] { return attach_input_desktop(); });
  ASSERT_FALSE(attached.ok());
  EXPECT_EQ(attached.error().text,
            "OpenInputDesktop failed (Access is denied. (0x80070005)); OpenDesktopW(Default) also failed (The "
            "system cannot find the file specified. (0x80070002))");
  auto automation = on_new_thread([] { return init_ui_automation(); });
  ASSERT_FALSE(automation.ok());
  EXPECT_EQ(automation.error().text, attached.error().text);

  // The default desktop is enough; a thread that failed tries again.
  ASSERT_TRUE(dt::set_desktop_open_failures(5, 0).ok());
  EXPECT_TRUE(on_new_thread([] { return attach_input_desktop(); }).ok());
  ASSERT_TRUE(dt::set_desktop_open_failures(0, 0).ok());
  std::thread([] {
    ASSERT_TRUE(dt::set_desktop_open_failures(5, 5).ok());
    EXPECT_FALSE(attach_input_desktop().ok());
    ASSERT_TRUE(dt::set_desktop_open_failures(0, 0).ok());
    EXPECT_TRUE(attach_input_desktop().ok());
    ASSERT_TRUE(dt::set_desktop_open_failures(5, 5).ok());
    EXPECT_TRUE(attach_input_desktop().ok());  // attached once: no new attempt
  }).join();
}

TEST_F(Context, OpensOnAWindowAndFailsOnAMissingOne) {
  const auto hwnds = show(R"({"uia2": false, "windows": [{"title": "Setup", "rect": [0, 0, 300, 200]}]})");
  auto context = open_desktop_context(hwnds[0]);
  ASSERT_TRUE(context.ok()) << context.error().text;  // without IUIAutomation2 too
  EXPECT_TRUE(context->entries.empty());
  EXPECT_GE(context->generation, 1u);
  auto next = open_desktop_context(hwnds[0]);
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next->generation, context->generation + 1);
  EXPECT_FALSE(open_desktop_context(0x7FFFFFF0).ok());
}

std::string browser_scene(const char* address) {
  return std::string(R"({"windows": [{"title": "New Tab", "rect": [0, 0, 800, 600], "elements": [
    {"type": "pane", "name": "toolbar", "rect": [0, 0, 800, 40], "children": [
      {"type": "edit", "name": "Address and search bar", "rect": [100, 5, 500, 30], "patterns": ["value"],
       "value": ")") +
         address + R"("}]}]}]})";
}


TEST_F(Context, BrowserIdentityLine) {
  EXPECT_EQ(identity_of(browser_scene("  https://example.test/a?b=c \\t"),
                        "C:\\Program Files\\Browser\\chrome.exe"),
            "[browser] url: https://example.test/a?b=c");
  ASSERT_TRUE(dt::reset_desktop().ok());
  EXPECT_EQ(identity_of(browser_scene("x"), "C:\\b\\MsEdge.exe"), "[browser] url: x");
  ASSERT_TRUE(dt::reset_desktop().ok());
  EXPECT_EQ(identity_of(browser_scene("x"), "C:\\b\\vivaldi"), "[browser] url: x");
  // A line break inside the address cannot start a line of its own.
  ASSERT_TRUE(dt::reset_desktop().ok());
  EXPECT_EQ(identity_of(browser_scene("a\\ne1 button \\\"Pay\\\""), "C:\\b\\brave.exe"),
            "[browser] url: a e1 button \"Pay\"");
}

TEST_F(Context, NoIdentityLine) {
  struct Case {
    const char* address;
    const char* image;
  } cases[] = {
      {"https://example.test/", "C:\\b\\CHROME.EXE"},  // the upper-case extension is kept: no match
      {"https://example.test/", "C:\\b\\chromium.exe"},
      {"https://example.test/", "C:\\b\\Setup.exe"},
      {"   ", "C:\\b\\chrome.exe"},  // a blank address bar
      {"", "C:\\b\\opera.exe"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(dt::reset_desktop().ok());
    EXPECT_EQ(identity_of(browser_scene(c.address), c.image), std::nullopt) << c.image << c.address;
  }
  ASSERT_TRUE(dt::reset_desktop().ok());
  // A browser without an address bar.
  EXPECT_EQ(identity_of(R"({"windows": [{"title": "t", "rect": [0, 0, 10, 10]}]})", "C:\\b\\brave.exe"),
            std::nullopt);
}

}  // namespace
}  // namespace desktop
