// The automation state of one target window, the application adapters that
// give a window an identity line, and the start of UI Automation for a thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "desktop/automation_refs.h"
#include "desktop/screen_rect.h"
#include "desktop/ui_element.h"

namespace desktop {

// An application that needs an identity line beyond the element list.
class AppAdapter {
 public:
  virtual ~AppAdapter() = default;
  // The process names (image names, ".exe" optional) the adapter applies to.
  virtual std::vector<std::string_view> process_names() const = 0;
  // A short text that names the adapter.
  virtual std::string_view label() const = 0;
  // What the window shows, when the adapter can tell.
  virtual std::optional<std::string> identity_text(const UiaAutomationRef& automation,
                                                   const UiaElementRef& root) const = 0;
};

// Browsers: the identity is the text of the address bar.
class BrowserAdapter final : public AppAdapter {
 public:
  std::vector<std::string_view> process_names() const override;
  std::string_view label() const override;
  // "url: " and the trimmed value of the first descendant named "Address and
  // search bar"; absent when there is none, it has no value or the value is
  // blank.
  std::optional<std::string> identity_text(const UiaAutomationRef& automation,
                                           const UiaElementRef& root) const override;
};

// The process-wide counter of context generations: each new context takes its
// value and increments it in one atomic step, so the first context of the
// process has generation 1 and no two contexts share one.
inline std::atomic<std::uint64_t> ENGINE_GENERATION{1};

// The automation state of one target window (or of the desktop's root).
struct DesktopContext {
  // The numbered elements of the last observation, in observation order.
  std::vector<ElementEntry> entries;
  // The highest element number issued; the next new element gets one more.
  std::uint32_t last_id = 0;
  std::vector<std::unique_ptr<AppAdapter>> adapters;
  UiaAutomationRef automation;
  UiaElementRef root;
  // The kill-switch flag, shared with the act session's watcher.
  std::shared_ptr<std::atomic<bool>> abort = std::make_shared<std::atomic<bool>>(false);
  // The root's bounding rectangle as the latest observation read it.
  ScreenRect window_rect;
  // The popup windows of the target (system menus, windows it owns, popup
  // windows of its process) whose elements the latest observation listed.
  std::vector<WindowHandle> popups;
  // The number under which this context issues its element ids.
  std::uint64_t generation = 0;
  bool takeover = false;
  bool background = false;
  bool force_visual = false;
};

// Attaches the calling thread to the interactive input desktop, makes the
// process per-monitor DPI aware, joins the multithreaded apartment and
// creates the UI Automation object (with its transaction and connection
// time-outs where the system offers them).
common::Result<UiaAutomationRef> init_ui_automation();

// A new context for `window`: UI Automation for the calling thread, then the
// window's element.
common::Result<DesktopContext> open_desktop_context(WindowHandle window);

// A new context on `root` with one browser adapter and the next generation.
DesktopContext new_desktop_context(UiaAutomationRef automation, UiaElementRef root);

// "[label] text" from the first adapter whose process names match the image
// of the root window's process; absent without a match or a text.
std::optional<std::string> window_identity(const DesktopContext& context);

// The image name without one trailing lower-case ".exe".
std::string_view strip_exe_suffix(std::string_view name);

}  // namespace desktop
