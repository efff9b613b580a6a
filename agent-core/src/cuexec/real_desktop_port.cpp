// The executor's port onto this process's desktop automation.
//
// Acting (the element lookup and its hint, the verbs and the coordinate
// helpers) is not part of this build yet: until it is, those calls fail with
// kActingUnavailable, and an act fails with that text instead of acting.
#include <thread>

#include "cuexec/desktop_port.h"
#include "desktop/act_session.h"
#include "desktop/clipboard_typing.h"
#include "desktop/input_desktop.h"
#include "desktop/input_thread.h"
#include "desktop/key_chord.h"
#include "desktop/observation.h"
#include "desktop/pointer_input.h"

namespace agent_core {
namespace {

constexpr std::string_view kActingUnavailable = "acting on windows is not available in this build";

common::Error acting_unavailable() { return common::make_error(std::string(kActingUnavailable)); }

class RealDesktopPort final : public DesktopPort {
 public:
  common::Status attach_input_desktop() override { return desktop::attach_input_desktop(); }
  std::optional<std::string> process_mta_failure() override {
    auto held = desktop::ensure_process_mta();
    if (held.ok()) return std::nullopt;
    return held.error().text;
  }
  std::vector<desktop::WindowInfo> enumerate_windows() override { return desktop::enumerate_windows(); }
  common::Result<desktop::DesktopContext> open_desktop_context(desktop::WindowHandle window) override {
    return desktop::open_desktop_context(window);
  }
  common::Result<desktop::Observation> observe_window(desktop::DesktopContext& context) override {
    return desktop::observe_window(context);
  }
  std::string render_observation(const desktop::DesktopContext& context) override {
    return desktop::render_observation(context);
  }
  std::optional<std::string> window_identity(const desktop::DesktopContext& context) override {
    return desktop::window_identity(context);
  }

  void start_act_session(desktop::DesktopContext& context) override { desktop::start_act_session(context); }
  void focus_window(desktop::DesktopContext&) override {}
  common::Status check_act_allowed(const desktop::DesktopContext&) override { return acting_unavailable(); }
  void note_visual_verb(desktop::DesktopContext&, std::string_view) override {}
  std::optional<std::uint32_t> wait_for_element(desktop::DesktopContext&, std::string_view,
                                                std::chrono::milliseconds) override {
    return std::nullopt;
  }
  ActReport act_on_element(desktop::DesktopContext&, std::uint32_t, std::string_view, std::string_view) override {
    return {false, acting_unavailable()};
  }
  std::string closest_match_hint(const desktop::DesktopContext&, std::string_view) override {
    return std::string(kActingUnavailable);
  }
  common::Result<std::string> choose_input_method(desktop::DesktopContext&, desktop::ScreenPoint) override {
    return acting_unavailable();
  }
  common::Status window_at_point(const desktop::DesktopContext&, desktop::ScreenPoint) override {
    return acting_unavailable();
  }
  common::Status ensure_foreground_for_typing(desktop::DesktopContext&) override { return acting_unavailable(); }
  void type_via_clipboard(std::string_view text) override { desktop::type_via_clipboard(text); }
  void send_key_chord(std::string_view chord) override { desktop::send_key_chord(chord); }
  void click_at(const desktop::ScreenRect&, std::int32_t, std::int32_t) override {}

  common::Status physical_click(desktop::ScreenPoint point) override {
    desktop::spawn_input_thread();
    auto prepared = desktop::physical_click_job(point);
    desktop::expect_input_job_sent(desktop::queue_input_job(std::move(prepared.job)));
    return prepared.wait();
  }

  void sleep(std::chrono::milliseconds pause) override { std::this_thread::sleep_for(pause); }
};

}  // namespace

DesktopPort& real_desktop_port() {
  static RealDesktopPort port;
  return port;
}

}  // namespace agent_core
