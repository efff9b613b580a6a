#include <chrono>
#include <string>

#include "cuexec/context_cache.h"
#include "cuexec/desktop_port.h"
#include "cuexec/fence.h"
#include "cuexec/observation_text.h"
#include "cuexec/operations.h"

namespace agent_core {
namespace {

using namespace std::chrono_literals;

// An installer page often needs longer than a moment to draw after a click.
constexpr auto kElementWait = 1500ms;
constexpr auto kAfterActPause = 400ms;
constexpr auto kClickToTypePause = 120ms;

// Pointer input may land on the installer's own dialogs and popups.
constexpr auto kPointer = desktop::PointTarget::WindowAndItsPopups;

constexpr std::string_view kKillSwitchText = "act stopped by the kill switch at the machine (Ctrl+Alt+Q)";

std::string point_text(std::int32_t x, std::int32_t y) { return std::to_string(x) + "," + std::to_string(y); }

bool needs_synthetic_input(std::string_view verb) {
  return verb == "type" || verb == "press" || verb == "clickcoord" || verb == "doubleclick" ||
         verb == "rightclick" || verb == "drag";
}

// The end of a successful act: the text, a pause for the window to settle,
// and the state after it.
void finish_acted(CuContext& ctx, std::string text, CuResult& result) {
  DesktopPort& port = desktop_port();
  result.output = std::move(text);
  port.sleep(kAfterActPause);
  auto after = port.observe_window(ctx.context);
  // A failed re-observation does not fail the act: the caller gets the last
  // list the context holds.
  result.wire = fence_screen_content(after.ok() ? render_observation_delta(ctx) : render_observation_full(ctx));
}

// The verb at a screen point, after the act's common steps. The act counts
// as acted once the preliminary checks have passed.
common::Result<std::string> act_at_point(CuContext& ctx, const CuAct& act, CoordinatePoint p, bool& acted) {
  DesktopPort& port = desktop_port();
  desktop::DesktopContext& dc = ctx.context;
  if (auto allowed = port.check_act_allowed(dc); !allowed.ok()) return std::move(allowed).error();
  if (dc.background && needs_synthetic_input(act.verb)) {
    return common::make_error("background mode can't '" + act.verb +
                              "' at a coordinate (needs foreground/synthesized input); run this step in "
                              "foreground or use an element selector + UIA verb");
  }
  port.note_visual_verb(dc, act.verb);
  acted = true;
  const desktop::ScreenPoint point{p.x, p.y};
  const std::string at = point_text(p.x, p.y);

  if (act.verb == "click") {
    auto method = port.choose_input_method(dc, point);
    if (!method.ok()) return std::move(method).error();
    return "clickcoord:" + *method;
  }
  if (act.verb == "clickcoord") {
    if (auto on_target = port.window_at_point(dc, point, kPointer); !on_target.ok()) return std::move(on_target).error();
    if (auto clicked = port.physical_click(point); !clicked.ok()) return std::move(clicked).error();
    return "clickcoord:physical-verified@" + at;
  }
  if (act.verb == "type" || act.verb == "press") {
    // The click that places the caret must land on the target, or the text
    // would go wherever the click did; on the target's window itself, since
    // the keys go to the foreground, which is given to that window.
    if (auto on_target = port.window_at_point(dc, point, desktop::PointTarget::WindowOnly); !on_target.ok()) {
      return std::move(on_target).error();
    }
    if (auto method = port.choose_input_method(dc, point); !method.ok()) return std::move(method).error();
    port.sleep(kClickToTypePause);
    if (auto allowed = port.check_act_allowed(dc); !allowed.ok()) return std::move(allowed).error();
    if (auto fg = port.ensure_foreground_for_typing(dc); !fg.ok()) return std::move(fg).error();
    if (act.verb == "type") {
      port.type_via_clipboard(act.value);
      return "type@" + at;
    }
    port.send_key_chord(act.value);
    return "press(" + act.value + ")@" + at;
  }
  if (act.verb == "drag") {
    const desktop::ScreenPoint end = desktop::parse_point(act.value);
    // Both ends, before any input: the press and the release each land on
    // whatever window is there.
    if (auto on_target = port.window_at_point(dc, point, kPointer); !on_target.ok()) return std::move(on_target).error();
    if (auto on_target = port.window_at_point(dc, end, kPointer); !on_target.ok()) return std::move(on_target).error();
    if (auto fg = port.ensure_foreground_for_typing(dc); !fg.ok()) return std::move(fg).error();
    port.click_at(desktop::ScreenRect{p.x, p.y, 0, 0}, desktop::wrap32(std::int64_t{end.x} - p.x),
                  desktop::wrap32(std::int64_t{end.y} - p.y));
    return "drag@" + at + "->" + point_text(end.x, end.y);
  }
  return common::make_error("unsupported coordinate verb '" + act.verb + "' (use click / type / press / drag)");
}

}  // namespace

bool run_act(const CuAct& act, CuResult& result) {
  DesktopPort& port = desktop_port();
  auto taken = take_cached_context(act.window);
  if (!taken.ok()) {
    fail_result(result, taken.error().text);
    return false;
  }
  CuContext ctx = std::move(*taken);

  if (act.verb == "read_state") {
    // Not acted, and unlike an observe not a re-grounding for the breaker.
    if (observe_and_store(act.window, std::move(ctx), result)) result.output = "read_state";
    return false;
  }

  // The element list and its ids must be current before the element is
  // looked at; whether this succeeds shows later, if at all.
  (void)port.observe_window(ctx.context);

  bool acted = false;
  desktop::DesktopContext& dc = ctx.context;
  if (!element_generation_ok(act.element, act.generation, dc.generation)) {
    fail_result(result, "stale element id '" + act.element + "': expected ENGINE_GENERATION " +
                            std::to_string(dc.generation) + ", got " +
                            (act.generation ? std::to_string(*act.generation) : std::string("missing")) +
                            "; observe again before acting");
    store_cached_context(act.window, std::move(ctx));
    return false;
  }

  port.start_act_session(dc);
  dc.background = act.background;
  if (!act.background) port.focus_window(dc);

  if (auto point = parse_coordinate_reference(act.element)) {
    auto outcome = act_at_point(ctx, act, *point, acted);
    if (outcome.ok()) {
      finish_acted(ctx, std::move(*outcome), result);
    } else {
      fail_result(result, outcome.error().text);
    }
    store_cached_context(act.window, std::move(ctx));
    return acted;
  }

  auto id = port.wait_for_element(dc, act.element, kElementWait);
  if (!id) {
    // A lookup the kill switch ended is not a missing element: a hint would
    // invite a retry the person at the machine just stopped.
    const bool aborted = dc.abort && dc.abort->load();
    fail_result(result, aborted ? std::string(kKillSwitchText) : port.closest_match_hint(dc, act.element));
    store_cached_context(act.window, std::move(ctx));
    return false;
  }

  ActReport report = port.act_on_element(dc, *id, act.verb, act.value);
  acted = report.acted;
  if (report.outcome.ok()) {
    finish_acted(ctx, std::move(*report.outcome), result);
  } else {
    fail_result(result, report.outcome.error().text);
  }
  store_cached_context(act.window, std::move(ctx));
  return acted;
}

}  // namespace agent_core
