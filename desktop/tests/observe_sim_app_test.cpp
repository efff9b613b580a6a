// The main road against a real application process: the installer wizard
// scene shown by sim_app, listed, observed, driven one page on and observed
// again.
#include <gtest/gtest.h>

#include <algorithm>

#include "capture/window_capture.h"
#include "desktop/desktop_context.h"
#include "desktop/observation.h"
#include "desktop/ocr.h"
#include "desktop/windows.h"
#include "platform/desktop_testing.h"
#include "platform/uia.h"
#include "standin_desktop.h"

namespace desktop {
namespace {

class WizardProcess : public testing::StandInDesktop {};

TEST_F(WizardProcess, ListObserveActObserve) {
  const platform::WindowHandle hwnd = start_sim_app("wizard.json", "Acme Tools Setup");
  ASSERT_NE(hwnd, 0u);

  const std::vector<WindowInfo> windows = enumerate_windows();
  const auto wizard = std::find_if(windows.begin(), windows.end(),
                                   [&](const WindowInfo& w) { return w.hwnd == hwnd; });
  ASSERT_NE(wizard, windows.end());
  EXPECT_EQ(wizard->title, "Acme Tools Setup");
  EXPECT_EQ(wizard->image, "AcmeSetup.exe");
  EXPECT_EQ(wizard->rect, (ScreenRect{400, 200, 640, 480}));
  EXPECT_EQ(process_image_name(wizard->pid), "AcmeSetup.exe");

  auto context = open_desktop_context(hwnd);
  ASSERT_TRUE(context.ok()) << context.error().text;
  EXPECT_EQ(window_identity(*context), std::nullopt);
  auto first = observe_window(*context);
  ASSERT_TRUE(first.ok()) << first.error().text;
  EXPECT_EQ(render_observation(*context),
            "e1 text \"Welcome to the Acme Tools Setup Wizard\"\n"
            "e2 text \"Acme Tools Setup\"\n"
            "e3 button \"Back\"\n"
            "e4 button \"Next\"\n"
            "e5 button \"Cancel\"");
  EXPECT_EQ(first->added.size(), 5u);

  const UiElement* next = find_element_by_id(context->entries, *parse_element_id("e4"));
  ASSERT_NE(next, nullptr);
  ASSERT_TRUE(next->uia_element.has_value());
  ASSERT_TRUE(platform::uia_invoke(*next->uia_element).ok());

  auto second = observe_window(*context);
  ASSERT_TRUE(second.ok()) << second.error().text;
  EXPECT_EQ(second->removed, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(second->unchanged, 4u);
  ASSERT_EQ(second->added.size(), 2u);
  EXPECT_EQ(second->added[0], (AddedElement{"License Agreement", "text", "uia", {420, 260, 600, 20}, 6, false}));
  EXPECT_EQ(second->added[1], (AddedElement{"I accept the terms", "checkbox", "uia", {420, 580, 300, 20}, 7, true}));
  EXPECT_EQ(render_observation(*context),
            "e6 text \"License Agreement\"\n"
            "e7 checkbox \"I accept the terms\"\n"
            "e2 text \"Acme Tools Setup\"\n"
            "e3 button \"Back\"\n"
            "e4 button \"Next\"\n"
            "e5 button \"Cancel\"");
}

TEST_F(WizardProcess, CapturedAndRecognised) {
  const platform::WindowHandle hwnd = start_sim_app("wizard.json", "Acme Tools Setup");
  ASSERT_NE(hwnd, 0u);
  auto image = capture::capture_window_pixels(hwnd);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 640u);
  EXPECT_EQ(image->height, 480u);
  auto words = ocr_image(capture_to_bmp(*image));
  ASSERT_TRUE(words.ok()) << words.error().text;
  std::string text;
  for (const OcrWord& w : *words) text += (text.empty() ? "" : " ") + w.text;
  EXPECT_NE(text.find("Welcome to the Acme Tools Setup Wizard"), std::string::npos) << text;
  EXPECT_NE(text.find("Next"), std::string::npos) << text;
}

}  // namespace
}  // namespace desktop
