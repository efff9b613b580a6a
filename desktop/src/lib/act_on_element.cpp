// One act on one numbered element: the common steps, then the verb.
#include <algorithm>
#include <array>

#include "act_typing.h"
#include "desktop/act.h"
#include "desktop/act_session.h"
#include "desktop/key_chord.h"
#include "desktop/observation.h"
#include "desktop/pointer_input.h"
#include "platform/uia.h"

namespace desktop {
namespace {

constexpr std::array<std::string_view, 8> kBackgroundRefused = {"type",  "press", "clickcoord", "doubleclick",
                                                                "rightclick", "hover", "move",  "drag"};

bool one_of(std::string_view verb, std::initializer_list<std::string_view> verbs) {
  return std::find(verbs.begin(), verbs.end(), verb) != verbs.end();
}

using Answer = common::Result<std::string>;

// Synthetic presses only reach the target's windows (its own, its dialogs
// and listed popups): checked right before the input job, after any bringing
// forward.
template <typename Send>
Answer physical(const DesktopContext& context, std::initializer_list<ScreenPoint> points, std::string text,
                Send send) {
  for (ScreenPoint p : points) {
    if (common::Status ours = window_at_point(context, p); !ours.ok()) return ours.error();
  }
  send();
  return text;
}

Answer pattern_action(const platform::UiaElement& element, platform::UiaPattern pattern, const char* absent,
                      common::Status (*action)(const platform::UiaElement&), const char* text) {
  if (!platform::uia_has_pattern(element, pattern)) return common::make_error(absent);
  if (common::Status done = action(element); !done.ok()) return done.error();
  return std::string(text);
}

Answer invoke_with_reference(const DesktopContext& context, const UiElement& element, ScreenPoint centre) {
  using platform::UiaPattern;
  const platform::UiaElement& uia = *element.uia_element;
  if (platform::uia_has_pattern(uia, UiaPattern::Invoke)) {
    return pattern_action(uia, UiaPattern::Invoke, "", platform::uia_invoke, "invoke");
  }
  if (platform::uia_has_pattern(uia, UiaPattern::SelectionItem)) {
    return pattern_action(uia, UiaPattern::SelectionItem, "", platform::uia_select, "select");
  }
  if (platform::uia_has_pattern(uia, UiaPattern::ExpandCollapse)) {
    return pattern_action(uia, UiaPattern::ExpandCollapse, "", platform::uia_expand, "expand");
  }
  return physical(context, {centre}, "click(sendinput)", [&] { click_element_centre(element.rect); });
}

Answer dispatch(DesktopContext& context, const UiElement& element, const ActRequest& request, ScreenPoint centre,
                WindowHandle typing_target) {
  const std::string& verb = request.verb;
  if (verb == "scroll") {
    std::int32_t notches = parse_scroll_notches(request.value);
    return physical(context, {centre}, "scroll(" + std::to_string(notches) + ")",
                    [&] { run_on_input_thread([=] { input_routines::wheel_at(centre, notches); }); });
  }
  if (verb == "rightclick") {
    return physical(context, {centre}, "rightclick",
                    [&] { run_on_input_thread([=] { input_routines::right_click_at(centre); }); });
  }
  if (verb == "clickcoord") {
    click_element_centre(element.rect);
    return std::string("clickcoord");
  }
  if (verb == "doubleclick") {
    return physical(context, {centre}, "doubleclick",
                    [&] { run_on_input_thread([=] { input_routines::double_click_at(centre); }); });
  }
  if (verb == "middleclick") {
    return physical(context, {centre}, "middleclick",
                    [&] { run_on_input_thread([=] { input_routines::middle_click_at(centre); }); });
  }
  if (verb == "hover" || verb == "move") {
    send_overlay_command(centre.x, centre.y, 0);
    run_on_input_thread([=] { input_routines::hover_at(centre); });
    return std::string("hover");
  }
  if (verb == "drag") {
    ScreenPoint offset = parse_point(request.value);
    ScreenPoint end{wrap32(std::int64_t{centre.x} + offset.x), wrap32(std::int64_t{centre.y} + offset.y)};
    return physical(context, {centre, end},
                    "drag(" + std::to_string(offset.x) + "," + std::to_string(offset.y) + ")",
                    [&] { click_at(element.rect, offset.x, offset.y); });
  }
  if (verb == "press") {
    send_key_chord(request.value);
    return "press(" + request.value + ")";
  }
  if (verb == "type") return type_into_element(element, request.value, typing_target);
  if (!element.uia_element) {
    if (verb == "invoke" || verb == "select") {
      return physical(context, {centre}, "click(coord)", [&] { click_element_centre(element.rect); });
    }
    return common::make_error("verb '" + verb + "' requires a UIA element");
  }
  using platform::UiaPattern;
  const platform::UiaElement& uia = *element.uia_element;
  if (verb == "invoke") return invoke_with_reference(context, element, centre);
  if (verb == "select") {
    return pattern_action(uia, UiaPattern::SelectionItem, "no SelectionItem pattern", platform::uia_select, "select");
  }
  if (verb == "expand") {
    return pattern_action(uia, UiaPattern::ExpandCollapse, "no ExpandCollapse pattern", platform::uia_expand,
                          "expand");
  }
  if (verb == "toggle") {
    return pattern_action(uia, UiaPattern::Toggle, "no Toggle pattern", platform::uia_toggle, "toggle");
  }
  if (verb == "set_value") return set_element_value(uia, request.value);
  if (verb == "scroll_to") {
    return pattern_action(uia, UiaPattern::ScrollItem, "no ScrollItem pattern", platform::uia_scroll_into_view,
                          "scroll_into_view");
  }
  if (verb == "focus") {
    if (common::Status focused = platform::uia_set_focus(uia); !focused.ok()) return focused.error();
    return std::string("focus");
  }
  return common::make_error("unknown verb '" + verb + "'");
}

}  // namespace

ActOutcome act_on_element(DesktopContext& context, const ActRequest& request) {
  ActOutcome outcome;
  const std::string& verb = request.verb;
  if (common::Status allowed = check_act_allowed(context); !allowed.ok()) {
    outcome.result = allowed.error();
    return outcome;
  }
  const UiElement* found = find_element_by_id(context.entries, request.element_id);
  if (found == nullptr) {
    outcome.result = common::make_error("no element e" + std::to_string(request.element_id));
    return outcome;
  }
  // The act works on its own copy: observations made meanwhile (none are
  // made here, but the caller's list is not ours to pin) cannot move it.
  const UiElement element = *found;
  if (context.background && std::find(kBackgroundRefused.begin(), kBackgroundRefused.end(), verb) !=
                                kBackgroundRefused.end()) {
    outcome.result = common::make_error("background mode can't '" + verb +
                                        "' (needs foreground/synthesized input); use set_value or a UIA verb, or "
                                        "run this step in foreground");
    return outcome;
  }
  outcome.acted = true;
  note_visual_verb(context, verb);

  if (verb == "click") {
    if (element.rect.w <= 0 || element.rect.h <= 0) {
      outcome.result = common::make_error("refused '" + verb + "' on e" + std::to_string(request.element_id) +
                                          ": element has invalid bounds " + std::to_string(element.rect.w) + "x" +
                                          std::to_string(element.rect.h));
      return outcome;
    }
    ScreenPoint centre = rect_centre(element.rect.x, element.rect.y, element.rect.w, element.rect.h);
    common::Result<std::string> method = choose_input_method(context, centre);
    outcome.result = method.ok() ? common::Result<std::string>("clickcoord:" + *method) : method;
    return outcome;
  }
  ScreenPoint centre = rect_centre(element.rect.x, element.rect.y, element.rect.w, element.rect.h);
  if (verb == "clickcoord") {
    if (common::Status ours = window_at_point(context, centre); !ours.ok()) {
      outcome.result = ours.error();
      return outcome;
    }
  }
  if (one_of(verb, {"doubleclick", "rightclick"})) {
    if (auto hwnd = platform::uia_current_native_window_handle(context.root); hwnd.ok()) force_foreground(*hwnd);
  }
  if (one_of(verb, {"type", "press"})) {
    if (common::Status front = ensure_foreground_for_typing(context); !front.ok()) {
      outcome.result = front.error();
      return outcome;
    }
  }
  WindowHandle typing_target = 0;
  if (verb == "type") {
    auto hwnd = platform::uia_current_native_window_handle(context.root);
    if (!hwnd.ok()) {
      outcome.result = hwnd.error();
      return outcome;
    }
    typing_target = root_window_of(*hwnd);
  }
  if (!(centre.x == 0 && centre.y == 0) && !one_of(verb, {"hover", "move"})) {
    std::uint8_t effect = verb == "scroll" ? 0 : one_of(verb, {"type", "press"}) ? 2 : 1;
    send_overlay_command(centre.x, centre.y, effect);
  }
  outcome.result = dispatch(context, element, request, centre, typing_target);
  return outcome;
}

}  // namespace desktop
