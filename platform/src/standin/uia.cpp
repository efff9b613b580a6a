// Stand-in for UI Automation: the scenes' element trees on the desktop world.
// UI Automation on the stand-in desktop. An element handle names a place in
// the desktop (the root, a top-level window, or one element of a window by
// its scene id) and is resolved again at every call, so it always answers
// with the live state, or UIA_E_ELEMENTNOTAVAILABLE once its element is gone.
#include "platform/uia.h"

#include <algorithm>
#include <variant>

#include "platform/hresult.h"
#include "standin/desktop/world.h"

namespace platform {

using common::Result;
using common::Status;
using namespace standin_desktop;
namespace json = common::json;

// The desktop's own window, the parent of every top-level window.
constexpr WindowHandle kDesktopWindow = 0x10001;

template <>
struct UiaHandle<UiaAutomationTag>::State {};

template <>
struct UiaHandle<UiaElementTag>::State {
  WindowHandle hwnd = 0;  // 0: the desktop's root element
  std::string id;         // empty: the window itself
  // Filled by the search that found the element with a cache request.
  bool cached = false;
  std::string name;
  std::int32_t control_type = 0;
  WinRect rect;
  bool is_password = false;
  std::vector<std::int32_t> cached_props;
};

template <>
struct UiaHandle<UiaConditionTag>::State {
  enum class Kind { ControlView, Bool, String, And } kind = Kind::ControlView;
  std::int32_t property = 0;
  bool flag = false;
  std::string text;
  std::shared_ptr<State> a, b;
};

template <>
struct UiaHandle<UiaCacheRequestTag>::State {
  std::vector<std::int32_t> properties;
};

template <>
struct UiaHandle<UiaElementArrayTag>::State {
  std::vector<UiaElement> elements;
};

namespace {

using ElementState = UiaElement::State;
using ConditionState = UiaCondition::State;

// One node of the tree during a visit.
struct Node {
  enum class Kind { Root, Window, Element } kind = Kind::Root;
  Window* w = nullptr;
  Element* e = nullptr;
};

common::Error not_available() { return hresult_error(kHrUiaElementNotAvailable); }
common::Error invalid_arg() { return hresult_error(kHrInvalidArg); }

std::optional<Node> resolve(Desktop& d, const ElementState& s) {
  if (s.hwnd == 0) return Node{};
  Window* w = find_window(d, s.hwnd);
  if (!w) return std::nullopt;
  if (s.id.empty()) return Node{Node::Kind::Window, w, nullptr};
  Element* e = find_element(*w, s.id);
  if (!e) return std::nullopt;
  return Node{Node::Kind::Element, w, e};
}

Rect desktop_bounds(const Desktop& d) {
  if (d.monitors.empty()) return {};
  std::int32_t l = d.monitors[0].x, t = d.monitors[0].y, r = l + d.monitors[0].w, b = t + d.monitors[0].h;
  for (const Rect& m : d.monitors) {
    l = std::min(l, m.x);
    t = std::min(t, m.y);
    r = std::max(r, m.x + m.w);
    b = std::max(b, m.y + m.h);
  }
  return Rect{l, t, r - l, b - t};
}

std::string node_name(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Root: return "Desktop 1";
    case Node::Kind::Window: return n.w->title;
    case Node::Kind::Element: return n.e->name;
  }
  return {};
}

std::int32_t node_type(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Root: return kUiaPaneControlType;
    case Node::Kind::Window: return kUiaWindowControlType;
    case Node::Kind::Element: return n.e->control_type;
  }
  return 0;
}

WinRect node_rect(Desktop& d, const Node& n) {
  Rect r;
  switch (n.kind) {
    case Node::Kind::Root: r = desktop_bounds(d); break;
    case Node::Kind::Window: r = n.w->minimized ? Rect{-32000, -32000, 160, 28} : n.w->rect; break;
    case Node::Kind::Element:
      // A minimised window's elements have no place on the screen.
      r = n.w->minimized ? Rect{} : screen_rect(*n.w, *n.e);
      break;
  }
  return WinRect{r.x, r.y, r.x + r.w, r.y + r.h};
}

bool node_offscreen(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Root: return false;
    case Node::Kind::Window: return n.w->minimized || !n.w->visible;
    case Node::Kind::Element: return element_offscreen(*n.w, *n.e);
  }
  return false;
}

bool node_enabled(const Node& n) { return n.kind != Node::Kind::Element || n.e->enabled; }
bool node_password(const Node& n) { return n.kind == Node::Kind::Element && n.e->password; }

bool node_focused(Desktop& d, const Node& n) {
  switch (n.kind) {
    case Node::Kind::Root: return false;
    case Node::Kind::Window: return d.foreground == n.w->hwnd && n.w->focus.empty();
    case Node::Kind::Element: return d.foreground == n.w->hwnd && n.w->focus == n.e->id;
  }
  return false;
}

std::optional<bool> bool_property(Desktop& d, const Node& n, std::int32_t property) {
  switch (property) {
    case kUiaIsOffscreenProperty: return node_offscreen(n);
    case kUiaIsEnabledProperty: return node_enabled(n);
    case kUiaIsPasswordProperty: return node_password(n);
    case kUiaHasKeyboardFocusProperty: return node_focused(d, n);
    default: return std::nullopt;
  }
}

bool matches(Desktop& d, const Node& n, const ConditionState& c) {
  switch (c.kind) {
    case ConditionState::Kind::ControlView: return true;
    case ConditionState::Kind::Bool: {
      auto b = bool_property(d, n, c.property);
      return b && *b == c.flag;
    }
    case ConditionState::Kind::String:
      return c.property == kUiaNameProperty && node_name(n) == c.text;
    case ConditionState::Kind::And: return matches(d, n, *c.a) && matches(d, n, *c.b);
  }
  return false;
}

UiaElement handle_of(const Node& n) {
  auto s = std::make_shared<ElementState>();
  if (n.kind != Node::Kind::Root) s->hwnd = n.w->hwnd;
  if (n.kind == Node::Kind::Element) s->id = n.e->id;
  return UiaElement(std::move(s));
}

void walk_elements(std::vector<Element>& els, Window* w, std::vector<Node>& out) {
  for (Element& e : els) {
    out.push_back(Node{Node::Kind::Element, w, &e});
    walk_elements(e.children, w, out);
  }
}

// The nodes of a scope, in tree order.
std::vector<Node> scope_nodes(Desktop& d, const Node& root, UiaTreeScope scope) {
  std::vector<Node> subtree;
  subtree.push_back(root);
  if (root.kind == Node::Kind::Root) {
    for (Window& w : d.windows) {
      if (!w.visible) continue;
      subtree.push_back(Node{Node::Kind::Window, &w, nullptr});
      if (scope == UiaTreeScope::Subtree || scope == UiaTreeScope::Descendants) {
        for (auto* roots : shown_roots(w)) walk_elements(*roots, &w, subtree);
      }
    }
  } else if (root.kind == Node::Kind::Window) {
    for (auto* roots : shown_roots(*root.w)) walk_elements(*roots, root.w, subtree);
  } else {
    walk_elements(root.e->children, root.w, subtree);
  }
  const int s = static_cast<int>(scope);
  std::vector<Node> out;
  for (std::size_t i = 0; i < subtree.size(); ++i) {
    bool is_root = i == 0;
    if (is_root && !(s & 1)) continue;
    if (!is_root && !(s & 4)) {
      // Children only: a node whose parent is the root.
      if (!(s & 2)) continue;
      bool child = false;
      if (root.kind == Node::Kind::Root) {
        child = subtree[i].kind == Node::Kind::Window;
      } else if (root.kind == Node::Kind::Window) {
        for (auto* roots : shown_roots(*root.w)) {
          for (Element& e : *roots) child = child || &e == subtree[i].e;
        }
      } else {
        for (Element& e : root.e->children) child = child || &e == subtree[i].e;
      }
      if (!child) continue;
    }
    out.push_back(subtree[i]);
  }
  return out;
}

// Runs `fn` on the resolved node in one visit; the element's failure, or the
// desktop's, is returned.
template <typename T>
Result<T> with_node(const UiaElement& element, const std::function<Result<T>(Visit&, Node&)>& fn) {
  if (!element.valid()) return invalid_arg();
  std::optional<Result<T>> out;
  auto st = visit_desktop([&](Visit& v) {
    auto n = resolve(v.d, *element.state());
    if (!n) {
      out.emplace(not_available());
      return;
    }
    out.emplace(fn(v, *n));
  });
  if (!st) return hresult_error(kHrFail);
  return std::move(*out);
}

Result<UiaElementArray> find(const UiaElement& root, UiaTreeScope scope, const UiaCondition& condition,
                             const UiaCacheRequest* request) {
  if (!condition.valid() || (request && !request->valid())) return invalid_arg();
  return with_node<UiaElementArray>(root, [&](Visit& v, Node& n) -> Result<UiaElementArray> {
    auto array = std::make_shared<UiaElementArray::State>();
    for (const Node& found : scope_nodes(v.d, n, scope)) {
      if (!matches(v.d, found, *condition.state())) continue;
      UiaElement h = handle_of(found);
      if (request) {
        ElementState& s = *h.state();
        s.cached = true;
        s.cached_props = request->state()->properties;
        s.name = node_name(found);
        s.control_type = node_type(found);
        s.rect = node_rect(v.d, found);
        s.is_password = node_password(found);
      }
      array->elements.push_back(std::move(h));
    }
    if (request && n.kind == Node::Kind::Window) fire_observation(v, *n.w);
    return UiaElementArray(std::move(array));
  });
}

template <typename T>
Result<T> cached(const UiaElement& element, std::int32_t property, T ElementState::*field) {
  if (!element.valid()) return invalid_arg();
  const ElementState& s = *element.state();
  if (!s.cached || std::find(s.cached_props.begin(), s.cached_props.end(), property) == s.cached_props.end()) {
    return hresult_error(kHrInvalidArg);
  }
  return s.*field;
}

std::uint32_t bit_of(UiaPattern p) {
  switch (p) {
    case UiaPattern::Invoke: return kPatInvoke;
    case UiaPattern::Value: return kPatValue;
    case UiaPattern::ExpandCollapse: return kPatExpand;
    case UiaPattern::SelectionItem: return kPatSelect;
    case UiaPattern::Toggle: return kPatToggle;
    case UiaPattern::ScrollItem: return kPatScroll;
  }
  return 0;
}

// A pattern call: the element must offer the pattern (E_NOINTERFACE) and,
// for actions, be enabled (UIA_E_ELEMENTNOTENABLED). `act` changes the
// element and names the trigger it fires.
template <typename T>
Result<T> pattern_call(const UiaElement& element, UiaPattern pattern, bool action, const char* call,
                       const std::function<Result<T>(Visit&, Window&, Element&)>& act) {
  return with_node<T>(element, [&](Visit& v, Node& n) -> Result<T> {
    if (n.kind != Node::Kind::Element || !(n.e->patterns & bit_of(pattern))) return hresult_error(kHrNoInterface);
    if (action && !n.e->enabled) return hresult_error(kHrUiaElementNotEnabled);
    // The call is journalled before its reactions, which may remove the element.
    if (action) v.log("uia_" + std::string(call), json::Object{{"hwnd", json::Value(n.w->hwnd)}, {"element", n.e->id}});
    return act(v, *n.w, *n.e);
  });
}

Status action(const UiaElement& element, UiaPattern pattern, const char* call,
              const std::function<void(Visit&, Window&, Element&)>& act) {
  return pattern_call<common::Ok>(element, pattern, true, call, [&](Visit& v, Window& w, Element& e) -> Status {
    act(v, w, e);
    return common::ok_status();
  });
}

}  // namespace

Result<UiaAutomation> uia_create_automation() {
  return UiaAutomation(std::make_shared<UiaAutomation::State>());
}

bool uia_set_timeouts(const UiaAutomation& automation, std::uint32_t transaction_ms, std::uint32_t connection_ms) {
  if (!automation.valid()) return false;
  bool available = true;
  (void)visit_desktop([&](Visit& v) {
    for (const App& a : v.d.apps) available = available && a.uia2;
    if (available) {
      v.log("uia_timeouts", json::Object{{"transaction_ms", json::Value(static_cast<std::uint64_t>(transaction_ms))},
                                         {"connection_ms", json::Value(static_cast<std::uint64_t>(connection_ms))}});
    }
  });
  return available;
}

Result<UiaElement> uia_element_from_handle(const UiaAutomation& automation, WindowHandle hwnd) {
  if (!automation.valid()) return invalid_arg();
  std::optional<Result<UiaElement>> out;
  auto st = visit_desktop([&](Visit& v) {
    if (hwnd == kDesktopWindow) {
      out.emplace(handle_of(Node{}));
    } else if (Window* w = find_window(v.d, hwnd)) {
      out.emplace(handle_of(Node{Node::Kind::Window, w, nullptr}));
    } else {
      out.emplace(invalid_arg());
    }
  });
  if (!st) return hresult_error(kHrFail);
  return std::move(*out);
}

Result<UiaElement> uia_root_element(const UiaAutomation& automation) {
  if (!automation.valid()) return invalid_arg();
  return handle_of(Node{});
}

Result<UiaCondition> uia_control_view_condition(const UiaAutomation& automation) {
  if (!automation.valid()) return invalid_arg();
  return UiaCondition(std::make_shared<ConditionState>());
}

Result<UiaCondition> uia_bool_property_condition(const UiaAutomation& automation, std::int32_t property_id,
                                                 bool value) {
  if (!automation.valid()) return invalid_arg();
  auto c = std::make_shared<ConditionState>();
  c->kind = ConditionState::Kind::Bool;
  c->property = property_id;
  c->flag = value;
  return UiaCondition(std::move(c));
}

Result<UiaCondition> uia_string_property_condition(const UiaAutomation& automation, std::int32_t property_id,
                                                   std::string_view value) {
  if (!automation.valid()) return invalid_arg();
  auto c = std::make_shared<ConditionState>();
  c->kind = ConditionState::Kind::String;
  c->property = property_id;
  c->text = std::string(value);
  return UiaCondition(std::move(c));
}

Result<UiaCondition> uia_and_condition(const UiaAutomation& automation, const UiaCondition& a,
                                       const UiaCondition& b) {
  if (!automation.valid() || !a.valid() || !b.valid()) return invalid_arg();
  auto c = std::make_shared<ConditionState>();
  c->kind = ConditionState::Kind::And;
  c->a = a.shared();
  c->b = b.shared();
  return UiaCondition(std::move(c));
}

Result<UiaCacheRequest> uia_create_cache_request(const UiaAutomation& automation) {
  if (!automation.valid()) return invalid_arg();
  return UiaCacheRequest(std::make_shared<UiaCacheRequest::State>());
}

Status uia_cache_add_property(const UiaCacheRequest& request, std::int32_t property_id) {
  if (!request.valid()) return invalid_arg();
  request.state()->properties.push_back(property_id);
  return common::ok_status();
}

Result<UiaElementArray> uia_find_all_build_cache(const UiaElement& root, UiaTreeScope scope,
                                                 const UiaCondition& condition, const UiaCacheRequest& request) {
  return find(root, scope, condition, &request);
}

Result<UiaElementArray> uia_find_all(const UiaElement& root, UiaTreeScope scope, const UiaCondition& condition) {
  return find(root, scope, condition, nullptr);
}

Result<std::optional<UiaElement>> uia_find_first(const UiaElement& root, UiaTreeScope scope,
                                                 const UiaCondition& condition) {
  auto all = find(root, scope, condition, nullptr);
  if (!all) return std::move(all).error();
  if (all->state()->elements.empty()) return std::optional<UiaElement>();
  return std::optional<UiaElement>(all->state()->elements.front());
}

Result<std::int32_t> uia_array_length(const UiaElementArray& array) {
  if (!array.valid()) return invalid_arg();
  return static_cast<std::int32_t>(array.state()->elements.size());
}

Result<UiaElement> uia_array_element(const UiaElementArray& array, std::int32_t index) {
  if (!array.valid() || index < 0 || static_cast<std::size_t>(index) >= array.state()->elements.size()) {
    return invalid_arg();
  }
  return array.state()->elements[static_cast<std::size_t>(index)];
}

Result<std::string> uia_cached_name(const UiaElement& e) { return cached(e, kUiaNameProperty, &ElementState::name); }
Result<std::int32_t> uia_cached_control_type(const UiaElement& e) {
  return cached(e, kUiaControlTypeProperty, &ElementState::control_type);
}
Result<WinRect> uia_cached_bounding_rectangle(const UiaElement& e) {
  return cached(e, kUiaBoundingRectangleProperty, &ElementState::rect);
}
Result<bool> uia_cached_is_password(const UiaElement& e) {
  return cached(e, kUiaIsPasswordProperty, &ElementState::is_password);
}

Result<std::string> uia_current_name(const UiaElement& e) {
  return with_node<std::string>(e, [](Visit&, Node& n) -> Result<std::string> { return node_name(n); });
}
Result<std::int32_t> uia_current_control_type(const UiaElement& e) {
  return with_node<std::int32_t>(e, [](Visit&, Node& n) -> Result<std::int32_t> { return node_type(n); });
}
Result<WinRect> uia_current_bounding_rectangle(const UiaElement& e) {
  return with_node<WinRect>(e, [](Visit& v, Node& n) -> Result<WinRect> { return node_rect(v.d, n); });
}
Result<WindowHandle> uia_current_native_window_handle(const UiaElement& e) {
  return with_node<WindowHandle>(e, [](Visit&, Node& n) -> Result<WindowHandle> {
    switch (n.kind) {
      case Node::Kind::Root: return kDesktopWindow;
      case Node::Kind::Window: return n.w->hwnd;
      case Node::Kind::Element: return WindowHandle{0};
    }
    return WindowHandle{0};
  });
}
Result<bool> uia_current_is_offscreen(const UiaElement& e) {
  return with_node<bool>(e, [](Visit&, Node& n) -> Result<bool> { return node_offscreen(n); });
}
Result<bool> uia_current_is_enabled(const UiaElement& e) {
  return with_node<bool>(e, [](Visit&, Node& n) -> Result<bool> { return node_enabled(n); });
}
Result<bool> uia_current_has_keyboard_focus(const UiaElement& e) {
  return with_node<bool>(e, [](Visit& v, Node& n) -> Result<bool> { return node_focused(v.d, n); });
}

Status uia_set_focus(const UiaElement& e) {
  return with_node<common::Ok>(e, [](Visit& v, Node& n) -> Status {
    if (n.kind == Node::Kind::Root) return common::ok_status();
    if (!n.w->visible) return hresult_error(kHrUiaInvalidOperation);
    if (n.kind == Node::Kind::Element) {
      if (!n.e->enabled) return hresult_error(kHrUiaElementNotEnabled);
      n.w->focus = n.e->id;
    }
    v.log("focus", json::Object{{"hwnd", json::Value(n.w->hwnd)}, {"element", n.e ? n.e->id : std::string()}});
    set_foreground(v, n.w->hwnd);
    return common::ok_status();
  });
}

bool uia_has_pattern(const UiaElement& e, UiaPattern pattern) {
  auto r = with_node<bool>(e, [&](Visit&, Node& n) -> Result<bool> {
    return n.kind == Node::Kind::Element && (n.e->patterns & bit_of(pattern)) != 0;
  });
  return r.ok() && *r;
}

Status uia_invoke(const UiaElement& e) { return action(e, UiaPattern::Invoke, "invoke", act_invoke); }

Status uia_select(const UiaElement& e) { return action(e, UiaPattern::SelectionItem, "select", act_select); }

Result<bool> uia_is_selected(const UiaElement& e) {
  return pattern_call<bool>(e, UiaPattern::SelectionItem, false, "is_selected",
                            [](Visit&, Window&, Element& el) -> Result<bool> { return el.selected; });
}

Status uia_expand(const UiaElement& e) {
  return action(e, UiaPattern::ExpandCollapse, "expand",
                [](Visit& v, Window& w, Element& el) { act_expand(v, w, el, true); });
}

Status uia_collapse(const UiaElement& e) {
  return action(e, UiaPattern::ExpandCollapse, "collapse",
                [](Visit& v, Window& w, Element& el) { act_expand(v, w, el, false); });
}

Result<UiaExpandCollapseState> uia_expand_collapse_state(const UiaElement& e) {
  return pattern_call<UiaExpandCollapseState>(
      e, UiaPattern::ExpandCollapse, false, "expand_state",
      [](Visit&, Window&, Element& el) -> Result<UiaExpandCollapseState> {
        return el.expanded ? UiaExpandCollapseState::Expanded : UiaExpandCollapseState::Collapsed;
      });
}

Status uia_toggle(const UiaElement& e) {
  return action(e, UiaPattern::Toggle, "toggle", act_toggle);
}

Result<UiaToggleState> uia_toggle_state(const UiaElement& e) {
  return pattern_call<UiaToggleState>(e, UiaPattern::Toggle, false, "toggle_state",
                                      [](Visit&, Window&, Element& el) -> Result<UiaToggleState> {
                                        return static_cast<UiaToggleState>(el.toggle);
                                      });
}

Status uia_set_value(const UiaElement& e, std::string_view value) {
  std::string text(value);
  return action(e, UiaPattern::Value, "set_value",
                [&](Visit& v, Window& w, Element& el) { act_set_value(v, w, el, text); });
}

Result<std::string> uia_value(const UiaElement& e) {
  return pattern_call<std::string>(e, UiaPattern::Value, false, "value",
                                   [](Visit&, Window&, Element& el) -> Result<std::string> {
                                     // A password box does not give its text away.
                                     if (el.password) return win32_error(kWin32AccessDenied);
                                     return el.value.value_or(std::string());
                                   });
}

Status uia_scroll_into_view(const UiaElement& e) {
  return action(e, UiaPattern::ScrollItem, "scroll_into_view",
                [](Visit&, Window&, Element& el) { el.offscreen = false; });
}

}  // namespace platform
