// The executor's port onto this process's desktop automation.
//
// The desktop's live functions (window enumeration, contexts, observation,
// acting and the input thread) are not part of this build yet: until they
// are, every operation that needs the desktop fails with kUnavailable.
#include <thread>

#include "cuexec/desktop_port.h"
#include "desktop/observation.h"

namespace agent_core {
namespace {

constexpr std::string_view kUnavailable = "the desktop automation is not available in this build";

common::Error unavailable() { return common::make_error(std::string(kUnavailable)); }

class RealDesktopPort final : public DesktopPort {
 public:
  common::Status attach_input_desktop() override { return unavailable(); }
  std::optional<std::string> process_mta_failure() override { return std::string(kUnavailable); }
  std::vector<desktop::WindowInfo> enumerate_windows() override { return {}; }
  common::Result<desktop::DesktopContext> open_desktop_context(desktop::WindowHandle) override {
    return unavailable();
  }
  common::Result<desktop::Observation> observe_window(desktop::DesktopContext&) override { return unavailable(); }
  std::string render_observation(const desktop::DesktopContext& context) override {
    return desktop::render_element_lines(context.entries, context.window_rect);
  }
  std::optional<std::string> window_identity(const desktop::DesktopContext&) override { return std::nullopt; }
  void start_act_session(desktop::DesktopContext&) override {}
  void focus_window(desktop::DesktopContext&) override {}
  common::Status check_act_allowed(const desktop::DesktopContext&) override { return unavailable(); }
  void note_visual_verb(desktop::DesktopContext&, std::string_view) override {}
  std::optional<std::uint32_t> wait_for_element(desktop::DesktopContext&, std::string_view,
                                                std::chrono::milliseconds) override {
    return std::nullopt;
  }
  ActReport act_on_element(desktop::DesktopContext&, std::uint32_t, std::string_view, std::string_view) override {
    return {false, unavailable()};
  }
  std::string closest_match_hint(const desktop::DesktopContext&, std::string_view) override {
    return std::string(kUnavailable);
  }
  common::Result<std::string> choose_input_method(desktop::DesktopContext&, desktop::ScreenPoint) override {
    return unavailable();
  }
  common::Status window_at_point(const desktop::DesktopContext&, desktop::ScreenPoint) override {
    return unavailable();
  }
  common::Status ensure_foreground_for_typing(desktop::DesktopContext&) override { return unavailable(); }
  void type_via_clipboard(std::string_view) override {}
  void send_key_chord(std::string_view) override {}
  void click_at(const desktop::ScreenRect&, std::int32_t, std::int32_t) override {}
  common::Status physical_click(desktop::ScreenPoint) override { return unavailable(); }
  void sleep(std::chrono::milliseconds pause) override { std::this_thread::sleep_for(pause); }
};

}  // namespace

DesktopPort& real_desktop_port() {
  static RealDesktopPort port;
  return port;
}

}  // namespace agent_core
