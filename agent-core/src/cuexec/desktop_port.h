// The executor's view of the desktop automation: every call it makes into
// the desktop goes through this one seam, so that tests can run the
// executor's own rules against a scripted desktop. The process uses the real
// desktop unless a test installs another.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "desktop/act.h"
#include "desktop/coordinates.h"
#include "desktop/desktop_context.h"
#include "desktop/observation.h"
#include "desktop/windows.h"

namespace agent_core {

// What acting on an element reported: whether it got past its preliminary
// checks, and its result text or its error.
struct ActReport {
  bool acted = false;
  common::Result<std::string> outcome = std::string();
};

class DesktopPort {
 public:
  virtual ~DesktopPort() = default;

  virtual common::Status attach_input_desktop() = 0;
  // The kept outcome of the process's one CoIncrementMTAUsage: nothing, or
  // the failure's text.
  virtual std::optional<std::string> process_mta_failure() = 0;

  virtual std::vector<desktop::WindowInfo> enumerate_windows() = 0;
  virtual common::Result<desktop::DesktopContext> open_desktop_context(desktop::WindowHandle window) = 0;
  virtual common::Result<desktop::Observation> observe_window(desktop::DesktopContext& context) = 0;
  virtual std::string render_observation(const desktop::DesktopContext& context) = 0;
  virtual std::optional<std::string> window_identity(const desktop::DesktopContext& context) = 0;

  virtual void start_act_session(desktop::DesktopContext& context) = 0;
  virtual void focus_window(desktop::DesktopContext& context) = 0;
  virtual common::Status check_act_allowed(const desktop::DesktopContext& context) = 0;
  virtual void note_visual_verb(desktop::DesktopContext& context, std::string_view verb) = 0;
  virtual std::optional<std::uint32_t> wait_for_element(desktop::DesktopContext& context,
                                                        std::string_view reference,
                                                        std::chrono::milliseconds limit) = 0;
  virtual ActReport act_on_element(desktop::DesktopContext& context, std::uint32_t id, std::string_view verb,
                                   std::string_view value) = 0;
  virtual std::string closest_match_hint(const desktop::DesktopContext& context, std::string_view reference) = 0;

  // Clicks the point by the best means available and names the means; a
  // refusal when the point does not lie on the target window.
  virtual common::Result<std::string> choose_input_method(desktop::DesktopContext& context,
                                                          desktop::ScreenPoint point) = 0;
  // Nothing when the window at the point is one of the target's that
  // `accepted` names; else the refusal.
  virtual common::Status window_at_point(const desktop::DesktopContext& context, desktop::ScreenPoint point,
                                         desktop::PointTarget accepted) = 0;
  virtual common::Status ensure_foreground_for_typing(desktop::DesktopContext& context) = 0;
  virtual void type_via_clipboard(std::string_view text) = 0;
  virtual void send_key_chord(std::string_view chord) = 0;
  // Presses at the rectangle's centre, moves by the offset and releases.
  virtual void click_at(const desktop::ScreenRect& rect, std::int32_t dx, std::int32_t dy) = 0;
  // The verified physical click of the input thread, waited for without a
  // time limit.
  virtual common::Status physical_click(desktop::ScreenPoint point) = 0;

  // The executor's fixed pauses.
  virtual void sleep(std::chrono::milliseconds pause) = 0;
};

DesktopPort& desktop_port();
// Test-only: installs `port` for the whole process (nullptr: the real one).
void set_desktop_port_for_testing(DesktopPort* port);

}  // namespace agent_core
