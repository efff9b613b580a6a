// The executor's port onto this process's desktop automation.
#include <thread>

#include "cuexec/desktop_port.h"
#include "desktop/act.h"
#include "desktop/act_session.h"
#include "desktop/clipboard_typing.h"
#include "desktop/input_desktop.h"
#include "desktop/input_thread.h"
#include "desktop/key_chord.h"
#include "desktop/lookup.h"
#include "desktop/observation.h"
#include "desktop/pointer_input.h"

namespace agent_core {
namespace {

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
  void focus_window(desktop::DesktopContext& context) override { (void)desktop::focus_window(context); }
  common::Status check_act_allowed(const desktop::DesktopContext& context) override {
    return desktop::check_act_allowed(context);
  }
  void note_visual_verb(desktop::DesktopContext& context, std::string_view verb) override {
    desktop::note_visual_verb(context, verb);
  }
  std::optional<std::uint32_t> wait_for_element(desktop::DesktopContext& context, std::string_view reference,
                                                std::chrono::milliseconds limit) override {
    return desktop::wait_for_element(context, reference, limit);
  }
  ActReport act_on_element(desktop::DesktopContext& context, std::uint32_t id, std::string_view verb,
                           std::string_view value) override {
    desktop::ActOutcome outcome =
        desktop::act_on_element(context, desktop::ActRequest{id, std::string(verb), std::string(value)});
    return {outcome.acted, std::move(outcome.result)};
  }
  std::string closest_match_hint(const desktop::DesktopContext& context, std::string_view reference) override {
    return desktop::closest_match_hint(context, reference);
  }
  common::Result<std::string> choose_input_method(desktop::DesktopContext& context,
                                                  desktop::ScreenPoint point) override {
    return desktop::choose_input_method(context, point);
  }
  common::Status window_at_point(const desktop::DesktopContext& context, desktop::ScreenPoint point,
                                 desktop::PointTarget accepted) override {
    return desktop::window_at_point(context, point, accepted);
  }
  common::Status ensure_foreground_for_typing(desktop::DesktopContext& context) override {
    return desktop::ensure_foreground_for_typing(context);
  }
  void type_via_clipboard(std::string_view text) override { desktop::type_via_clipboard(text); }
  void send_key_chord(std::string_view chord) override { desktop::send_key_chord(chord); }
  void click_at(const desktop::ScreenRect& rect, std::int32_t dx, std::int32_t dy) override {
    desktop::click_at(rect, dx, dy);
  }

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
