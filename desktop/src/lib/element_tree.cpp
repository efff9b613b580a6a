#include "desktop/element_tree.h"

#include "common/text.h"
#include "desktop/element_list.h"
#include "desktop/element_roles.h"
#include "platform/env.h"
#include "platform/uia.h"
#include "platform/window.h"

namespace desktop {

namespace {

ScreenRect to_screen_rect(const platform::WinRect& r) { return rect_from_edges(r.left, r.top, r.right, r.bottom); }

bool has_area(const platform::WinRect& r) {
  return static_cast<std::int64_t>(r.right) > r.left && static_cast<std::int64_t>(r.bottom) > r.top;
}

// The control view, narrowed to on-screen elements unless the setting keeps
// the off-screen ones.
common::Result<platform::UiaCondition> search_condition(const platform::UiaAutomation& automation) {
  auto control_view = platform::uia_control_view_condition(automation);
  if (!control_view) return std::move(control_view).error();
  if (platform::get_env("CU_NO_ONSCREEN_FILTER").has_value()) return control_view;
  auto on_screen = platform::uia_bool_property_condition(automation, kUiaIsOffscreenPropertyId, false);
  if (!on_screen) return std::move(on_screen).error();
  return platform::uia_and_condition(automation, *control_view, *on_screen);
}

}  // namespace

common::Result<ElementTreeWalk> walk_element_tree(const UiaAutomationRef& automation, const UiaElementRef& root) {
  ElementTreeWalk walk;
  if (auto rect = platform::uia_current_bounding_rectangle(root)) walk.root_rect = to_screen_rect(*rect);

  auto request = platform::uia_create_cache_request(automation);
  if (!request) return std::move(request).error();
  for (std::int32_t property : {kUiaNamePropertyId, kUiaControlTypePropertyId, kUiaBoundingRectanglePropertyId,
                                kUiaIsPasswordPropertyId}) {
    if (auto added = platform::uia_cache_add_property(*request, property); !added) return std::move(added).error();
  }
  auto condition = search_condition(automation);
  if (!condition) return std::move(condition).error();
  auto found = platform::uia_find_all_build_cache(root, platform::UiaTreeScope::Subtree, *condition, *request);
  if (!found) return std::move(found).error();
  auto length = platform::uia_array_length(*found);
  if (!length) return std::move(length).error();

  walk.elements.reserve(static_cast<std::size_t>(std::max(*length, 0)));
  for (std::int32_t i = 0; i < *length; ++i) {
    auto element = platform::uia_array_element(*found, i);
    if (!element) return std::move(element).error();
    auto cached_name = platform::uia_cached_name(*element);
    std::string name = cached_name ? std::move(*cached_name) : std::string();
    auto control_type = platform::uia_cached_control_type(*element);
    std::string role(control_type ? role_for_control_type(*control_type) : "el");
    if (auto password = platform::uia_cached_is_password(*element); password && *password) role = "password";
    const bool actionable = is_actionable_role(role);
    if (!actionable && common::trim(name).empty()) continue;
    auto rect = platform::uia_cached_bounding_rectangle(*element);
    if (!rect || !has_area(*rect)) continue;
    walk.elements.push_back(UiElement{clean_element_name(name), std::move(role), std::string(kSourceUia),
                                      to_screen_rect(*rect), actionable, std::move(*element)});
  }
  return walk;
}

void collect_child_controls(WindowHandle child, std::vector<UiElement>& list) {
  if (!platform::is_window_visible(child)) return;
  const std::string text = platform::window_text(child, 256);
  const std::string class_name = platform::window_class_name(child, 128);
  const platform::WinRect rect = platform::window_rect(child).value_or(platform::WinRect{});
  const std::string_view role = role_for_class_name(class_name);
  const bool actionable = is_actionable_role(role);
  const std::string_view name = common::trim(text);
  if ((name.empty() && !actionable) || !has_area(rect)) return;
  list.push_back(UiElement{std::string(name), std::string(role), std::string(kSourceWin32), to_screen_rect(rect),
                           actionable, std::nullopt});
}

void collect_popup_windows(WindowHandle window, WindowHandle target, std::uint32_t target_pid,
                           std::vector<WindowHandle>& list) {
  if (window == target || !platform::is_window_visible(window)) return;
  const platform::WinRect r = platform::window_rect(window).value_or(platform::WinRect{});
  if (static_cast<std::int64_t>(r.right) - r.left < 2 || static_cast<std::int64_t>(r.bottom) - r.top < 2) return;
  const bool system_menu = platform::window_class_name(window, 64) == "#32768";
  const WindowHandle owner = platform::window_owner(window);
  const bool owned = owner != 0 && owner == target;
  const bool own_popup = (platform::window_style(window) & platform::kWsPopup) != 0 &&
                         platform::window_process_id(window) == target_pid;
  if (system_menu || owned || own_popup) list.push_back(window);
}

}  // namespace desktop
