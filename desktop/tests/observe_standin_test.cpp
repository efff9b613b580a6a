// Observations of windows on the stand-in desktop.
#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/desktop_context.h"
#include "desktop/observation.h"
#include "platform/desktop_testing.h"
#include "scoped_env.h"
#include "standin_desktop.h"

namespace desktop {
namespace {

namespace dt = platform::desktop_testing;
using testing::StandInDesktop;

class Observe : public StandInDesktop {
 protected:
  DesktopContext open(platform::WindowHandle hwnd) {
    auto context = open_desktop_context(hwnd);
    EXPECT_TRUE(context.ok()) << (context.ok() ? "" : context.error().text);
    return context.ok() ? std::move(*context) : DesktopContext{};
  }
  Observation observe(DesktopContext& context) {
    auto o = observe_window(context);
    EXPECT_TRUE(o.ok()) << (o.ok() ? "" : o.error().text);
    return o.ok() ? std::move(*o) : Observation{};
  }
};

std::vector<std::string> lines_of(const Observation& o) {
  std::vector<std::string> out;
  for (const AddedElement& a : o.added) out.push_back(element_line(a.id, a.source, a.role, a.name, std::nullopt));
  return out;
}

constexpr const char* kDialog = R"({"windows": [
  {"id": "main", "class": "#32770", "title": "Setup", "rect": [100, 100, 600, 400],
   "elements": [
     {"id": "title", "type": "text", "name": "Choose components", "rect": [10, 10, 300, 20]},
     {"id": "ok1", "type": "button", "name": "OK", "rect": [100, 350, 80, 24]},
     {"id": "ok2", "type": "button", "name": "OK", "rect": [400, 350, 80, 24]},
     {"id": "cancel", "type": "button", "name": "Cancel", "rect": [500, 350, 80, 24]}
   ],
   "controls": [
     {"class": "Button", "text": "Cancel", "rect": [500, 350, 80, 24]},
     {"class": "Edit", "text": "", "rect": [10, 60, 300, 20]}
   ]},
  {"id": "menu", "title": "", "owner": "main", "rect": [120, 200, 150, 60],
   "elements": [{"type": "menuitem", "name": "Open", "rect": [5, 5, 140, 20]},
                {"type": "menuitem", "name": "OK", "rect": [5, 30, 140, 20]}]}
]})";

TEST_F(Observe, CombinesTheSourcesAndNumbersInOrder) {
  const auto hwnds = show(kDialog);
  DesktopContext context = open(hwnds[0]);
  Observation first = observe(context);
  EXPECT_EQ(lines_of(first), (std::vector<std::string>{
                                 "e1 text \"Choose components\"",
                                 "e2 button \"OK\"",
                                 "e3 button \"OK\"",
                                 "e4 button \"Cancel\"",
                                 "e5 win32:edit",  // the Win32 Cancel button is a duplicate
                                 "e6 popup:menuitem \"Open\"",
                                 "e7 popup:menuitem \"OK\"",
                             }));
  EXPECT_TRUE(first.removed.empty());
  EXPECT_EQ(first.unchanged, 0u);
  EXPECT_EQ(context.window_rect, (ScreenRect{100, 100, 600, 400}));
  EXPECT_EQ(first.added[1].rect, (ScreenRect{200, 450, 80, 24}));

  // Namesakes get a position code against the window's centre (400, 300).
  EXPECT_EQ(render_observation(context),
            "e1 text \"Choose components\"\n"
            "e2 button \"OK\" @bl\n"
            "e3 button \"OK\" @br\n"
            "e4 button \"Cancel\"\n"
            "e5 win32:edit\n"
            "e6 popup:menuitem \"Open\"\n"
            "e7 popup:menuitem \"OK\"");

  Observation again = observe(context);
  EXPECT_TRUE(again.added.empty());
  EXPECT_TRUE(again.removed.empty());
  EXPECT_EQ(again.unchanged, 7u);
}

TEST_F(Observe, VanishedNamesakeHandsItsKeyToTheOther) {
  const auto hwnds = show(R"({"windows": [{"id": "main", "title": "Setup", "rect": [0, 0, 600, 400],
    "elements": [
      {"id": "ok1", "type": "button", "name": "OK", "rect": [10, 10, 80, 24]},
      {"id": "ok2", "type": "button", "name": "OK", "rect": [100, 10, 80, 24]},
      {"id": "other", "type": "button", "name": "Other", "rect": [200, 10, 80, 24], "patterns": ["invoke"]}
    ]}],
    "reactions": [{"on": {"invoke": "other"}, "do": [{"remove": "ok1"}]}]})");
  ASSERT_TRUE(dt::set_ocr_mode(dt::OcrMode::NoLanguage).ok());  // two buttons left would ask for recognition
  DesktopContext context = open(hwnds[0]);
  (void)observe(context);
  const UiElement* other = find_element_by_id(context.entries, 3);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(platform::uia_invoke(*other->uia_element).ok());
  Observation o = observe(context);
  EXPECT_EQ(o.removed, (std::vector<std::uint32_t>{2}));
  ASSERT_EQ(context.entries.size(), 2u);
  EXPECT_EQ(context.entries[0].id, 1u);
  EXPECT_EQ(context.entries[0].key, "button|OK|1");
  EXPECT_EQ(context.entries[0].element.rect.x, 100);
}

TEST_F(Observe, FailingTreeLeavesTheContextAsItWas) {
  const auto hwnds = show(kDialog);
  DesktopContext context = open(hwnds[0]);
  (void)observe(context);
  context.force_visual = true;
  ASSERT_TRUE(dt::reset_desktop().ok());
  auto o = observe_window(context);
  ASSERT_FALSE(o.ok());
  EXPECT_EQ(context.entries.size(), 7u);
  EXPECT_TRUE(context.force_visual);
  EXPECT_EQ(context.last_id, 7u);
}

constexpr const char* kSparse = R"({"windows": [{"id": "main", "title": "Sparse", "rect": [200, 100, 400, 300],
  "elements": [
    {"type": "button", "name": "Install", "rect": [10, 250, 100, 30]},
    {"type": "button", "name": "Cancel", "rect": [290, 250, 100, 30]}
  ]}]})";

std::vector<platform::OcrEngineLine> scripted_words() {
  // Two words that merge (gap 6 < 12), one far to the right, one over the
  // Install button (a duplicate) and one blank word.
  return {
      platform::OcrEngineLine{{{"Ready", 10.0f, 20.9f, 50.0f, 20.0f}, {"to", 66.0f, 22.0f, 30.0f, 20.0f},
                               {"install", 117.2f, 20.0f, 40.0f, 20.0f}}},
      platform::OcrEngineLine{{{"Install", 20.0f, 255.0f, 60.0f, 18.0f}, {" \t", 200.0f, 100.0f, 10.0f, 10.0f}}},
  };
}

TEST_F(Observe, TooFewActionableElementsAddRecognisedText) {
  const auto hwnds = show(kSparse);
  ASSERT_TRUE(dt::set_ocr_mode(dt::OcrMode::Scripted, scripted_words()).ok());
  DesktopContext context = open(hwnds[0]);
  kx_test::ScopedEnv debug("KX_OCR_DEBUG", std::nullopt);
  Observation o = observe(context);
  ASSERT_EQ(o.added.size(), 4u);
  EXPECT_EQ(o.added[2], (AddedElement{"Ready to", "text", "ocr", {210, 120, 86, 20}, 3, true}));
  EXPECT_EQ(o.added[3], (AddedElement{"install", "text", "ocr", {317, 120, 40, 20}, 4, true}));
  EXPECT_EQ(render_observation(context),
            "e1 button \"Install\"\ne2 button \"Cancel\"\ne3 ocr:text \"Ready to\"\ne4 ocr:text \"install\"");
}

TEST_F(Observe, DebugLineCountsRecognisedAddedAndDropped) {
  const auto hwnds = show(kSparse);
  ASSERT_TRUE(dt::set_ocr_mode(dt::OcrMode::Scripted, scripted_words()).ok());
  DesktopContext context = open(hwnds[0]);
  kx_test::ScopedEnv debug("KX_OCR_DEBUG", "");
  ::testing::internal::CaptureStderr();
  (void)observe(context);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[ocr-debug] ocr_nodes=3 added=2 dropped_overlapping=1 uia_interactable=2\n");

  // A value that is not valid Unicode does not ask for the line.
  {
    kx_test::ScopedEnv invalid("KX_OCR_DEBUG", "\xFF");
    context.force_visual = true;
    ::testing::internal::CaptureStderr();
    (void)observe(context);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }

  // Without a language nothing is recognised and nothing is written.
  ASSERT_TRUE(dt::set_ocr_mode(dt::OcrMode::NoLanguage).ok());
  context.force_visual = true;
  ::testing::internal::CaptureStderr();
  Observation o = observe(context);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(o.removed, (std::vector<std::uint32_t>{3, 4}));
  EXPECT_FALSE(context.force_visual);
}

TEST_F(Observe, ForceVisualAddsTextOnceEvenWithEnoughElements) {
  const auto hwnds = show(kDialog);
  ASSERT_TRUE(dt::set_ocr_mode(dt::OcrMode::Scripted, scripted_words()).ok());
  DesktopContext context = open(hwnds[0]);
  Observation plain = observe(context);
  EXPECT_EQ(plain.added.size(), 7u);
  context.force_visual = true;
  Observation visual = observe(context);
  EXPECT_FALSE(context.force_visual);
  ASSERT_FALSE(visual.added.empty());
  EXPECT_EQ(visual.added[0].source, "ocr");
  Observation after = observe(context);
  EXPECT_EQ(after.removed.size(), visual.added.size());
}

TEST_F(Observe, CompositorTextIsRecognisedFromTheCapture) {
  const auto hwnds = show(R"({"windows": [{"id": "main", "title": "Only text", "rect": [50, 60, 400, 200],
    "elements": [{"type": "text", "name": "HELLO WORLD", "rect": [20, 40, 200, 20]}]}]})");
  ASSERT_TRUE(dt::set_ocr_mode(dt::OcrMode::Compositor).ok());
  DesktopContext context = open(hwnds[0]);
  Observation o = observe(context);
  // The UI Automation text element covers the recognised phrase, so the
  // phrase is dropped as a duplicate; the title bar text is new.
  const bool recognised_title = std::any_of(o.added.begin(), o.added.end(), [](const AddedElement& a) {
    return a.source == "ocr" && a.name.find("Only") != std::string::npos;
  });
  EXPECT_TRUE(recognised_title) << render_observation(context);
}

TEST_F(Observe, MinimisedWindowRendersTheNote) {
  const auto hwnds = show(R"({"windows": [{"id": "main", "title": "Mini", "rect": [0, 0, 400, 300], "minimized": true,
    "elements": [{"type": "button", "name": "Go", "rect": [10, 10, 80, 24]}]}]})");
  ASSERT_TRUE(dt::set_ocr_mode(dt::OcrMode::NoLanguage).ok());
  DesktopContext context = open(hwnds[0]);
  (void)observe(context);
  EXPECT_EQ(render_observation(context), std::string(kMinimizedNote));
  // With entries from an earlier observation the note comes first.
  context.entries.push_back(ElementEntry{"button|Go|1", 9, UiElement{"Go", "button", "uia", {}, true, std::nullopt}});
  EXPECT_EQ(render_observation(context), std::string(kMinimizedNote) + "\ne9 button \"Go\"");
}

}  // namespace
}  // namespace desktop
