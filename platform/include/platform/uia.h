// UI Automation: the automation object, elements, conditions, cache requests,
// searches, properties, focus and the control patterns the desktop acts with.
//
// Handles (UiaAutomation, UiaElement, UiaCondition, UiaCacheRequest,
// UiaElementArray) are opaque, cheap to copy (a copy shares the object, as
// AddRef does) and usable from any thread of the process and across calls;
// the object is released with its last copy. A default-constructed handle is
// empty; passing an empty handle fails with E_INVALIDARG.
//
// Win32: CoCreateInstance(CLSID_CUIAutomation, CLSCTX_INPROC_SERVER) for
// IUIAutomation, IUIAutomation2 (transaction and connection time-outs),
// ElementFromHandle, GetRootElement, ControlViewCondition,
// CreatePropertyCondition, CreateAndCondition, CreateCacheRequest +
// AddProperty, FindAllBuildCache, FindAll, FindFirst, IUIAutomationElementArray
// (get_Length, GetElement), the Cached and Current property getters,
// SetFocus, GetCurrentPatternAs and the pattern calls. Errors are the
// HRESULTs in the form of hresult.h.
//
// POSIX stand-in: the elements of the UI trees of the scenes on the stand-in
// desktop. The root element ("Desktop 1", a pane) has the visible top-level
// windows as children; a window's element (control type Window, named by its
// title, with the window's handle as native handle) has the elements of its
// scene; an element inside a window has native handle 0. An element handle
// names one element of one window and keeps answering with the live state of
// the desktop (a removed element, or one whose window is gone, fails with
// UIA_E_ELEMENTNOTAVAILABLE; a disabled one refuses pattern actions with
// UIA_E_ELEMENTNOTENABLED). The control view holds every element of a scene's
// tree. "Cached" properties are read when the search runs; one not in the
// cache request fails with E_INVALIDARG. A password box refuses to give its
// value (E_ACCESSDENIED). Pattern calls run the scene's reactions and are
// written to the journal. A scene may declare that its machine lacks
// IUIAutomation2.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/window.h"

namespace platform {

// Property ids.
inline constexpr std::int32_t kUiaBoundingRectangleProperty = 30001;
inline constexpr std::int32_t kUiaControlTypeProperty = 30003;
inline constexpr std::int32_t kUiaNameProperty = 30005;
inline constexpr std::int32_t kUiaHasKeyboardFocusProperty = 30008;
inline constexpr std::int32_t kUiaIsEnabledProperty = 30010;
inline constexpr std::int32_t kUiaIsPasswordProperty = 30019;
inline constexpr std::int32_t kUiaNativeWindowHandleProperty = 30020;
inline constexpr std::int32_t kUiaIsOffscreenProperty = 30022;

// Control type ids (50000 Button ... 50038 Separator).
inline constexpr std::int32_t kUiaButtonControlType = 50000;
inline constexpr std::int32_t kUiaCheckBoxControlType = 50002;
inline constexpr std::int32_t kUiaComboBoxControlType = 50003;
inline constexpr std::int32_t kUiaEditControlType = 50004;
inline constexpr std::int32_t kUiaListItemControlType = 50007;
inline constexpr std::int32_t kUiaTextControlType = 50020;
inline constexpr std::int32_t kUiaWindowControlType = 50032;
inline constexpr std::int32_t kUiaPaneControlType = 50033;

// TreeScope values.
enum class UiaTreeScope : std::int32_t { Element = 1, Children = 2, Descendants = 4, Subtree = 7 };

// Pattern ids.
enum class UiaPattern : std::int32_t {
  Invoke = 10000,
  Value = 10002,
  ExpandCollapse = 10005,
  SelectionItem = 10010,
  Toggle = 10015,
  ScrollItem = 10017,
};

enum class UiaToggleState : std::int32_t { Off = 0, On = 1, Indeterminate = 2 };
enum class UiaExpandCollapseState : std::int32_t { Collapsed = 0, Expanded = 1, PartiallyExpanded = 2, LeafNode = 3 };

// One opaque COM-like handle type per interface.
template <typename Tag>
class UiaHandle {
 public:
  struct State;  // defined by each implementation
  UiaHandle() = default;
  explicit UiaHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
  bool valid() const { return state_ != nullptr; }
  explicit operator bool() const { return valid(); }
  State* state() const { return state_.get(); }
  const std::shared_ptr<State>& shared() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

struct UiaAutomationTag;
struct UiaElementTag;
struct UiaConditionTag;
struct UiaCacheRequestTag;
struct UiaElementArrayTag;
using UiaAutomation = UiaHandle<UiaAutomationTag>;
using UiaElement = UiaHandle<UiaElementTag>;
using UiaCondition = UiaHandle<UiaConditionTag>;
using UiaCacheRequest = UiaHandle<UiaCacheRequestTag>;
using UiaElementArray = UiaHandle<UiaElementArrayTag>;

// --- the automation object -------------------------------------------------

// The CUIAutomation object, created in process, as IUIAutomation.
common::Result<UiaAutomation> uia_create_automation();
// When the object offers IUIAutomation2: sets its transaction time-out and
// then its connection time-out (results ignored) and answers true; false
// when the interface is not available.
bool uia_set_timeouts(const UiaAutomation& automation, std::uint32_t transaction_ms,
                      std::uint32_t connection_ms);

common::Result<UiaElement> uia_element_from_handle(const UiaAutomation& automation, WindowHandle hwnd);
common::Result<UiaElement> uia_root_element(const UiaAutomation& automation);

// --- conditions and cache requests ----------------------------------------

common::Result<UiaCondition> uia_control_view_condition(const UiaAutomation& automation);
// A property condition with a VT_BOOL or a VT_BSTR value.
common::Result<UiaCondition> uia_bool_property_condition(const UiaAutomation& automation,
                                                         std::int32_t property_id, bool value);
common::Result<UiaCondition> uia_string_property_condition(const UiaAutomation& automation,
                                                           std::int32_t property_id, std::string_view value);
common::Result<UiaCondition> uia_and_condition(const UiaAutomation& automation, const UiaCondition& a,
                                               const UiaCondition& b);

common::Result<UiaCacheRequest> uia_create_cache_request(const UiaAutomation& automation);
common::Status uia_cache_add_property(const UiaCacheRequest& request, std::int32_t property_id);

// --- searches ---------------------------------------------------------------

// FindAllBuildCache: the matching elements of the scope, in tree order, with
// the request's properties cached.
common::Result<UiaElementArray> uia_find_all_build_cache(const UiaElement& root, UiaTreeScope scope,
                                                         const UiaCondition& condition,
                                                         const UiaCacheRequest& request);
common::Result<UiaElementArray> uia_find_all(const UiaElement& root, UiaTreeScope scope,
                                             const UiaCondition& condition);
// FindFirst: nullopt when no element matches.
common::Result<std::optional<UiaElement>> uia_find_first(const UiaElement& root, UiaTreeScope scope,
                                                         const UiaCondition& condition);

common::Result<std::int32_t> uia_array_length(const UiaElementArray& array);
common::Result<UiaElement> uia_array_element(const UiaElementArray& array, std::int32_t index);

// --- properties -------------------------------------------------------------

// Cached values (from the cache request of the search that found the element).
common::Result<std::string> uia_cached_name(const UiaElement& element);
common::Result<std::int32_t> uia_cached_control_type(const UiaElement& element);
common::Result<WinRect> uia_cached_bounding_rectangle(const UiaElement& element);
common::Result<bool> uia_cached_is_password(const UiaElement& element);

// Current values (asked of the application now).
common::Result<std::string> uia_current_name(const UiaElement& element);
common::Result<std::int32_t> uia_current_control_type(const UiaElement& element);
common::Result<WinRect> uia_current_bounding_rectangle(const UiaElement& element);
// The element's own window handle; 0 for an element without one.
common::Result<WindowHandle> uia_current_native_window_handle(const UiaElement& element);
common::Result<bool> uia_current_is_offscreen(const UiaElement& element);
common::Result<bool> uia_current_is_enabled(const UiaElement& element);
common::Result<bool> uia_current_has_keyboard_focus(const UiaElement& element);

common::Status uia_set_focus(const UiaElement& element);

// --- patterns ---------------------------------------------------------------

// GetCurrentPatternAs: whether the element offers the pattern (a failure to
// fetch it counts as absent).
bool uia_has_pattern(const UiaElement& element, UiaPattern pattern);

// The pattern actions. An element without the pattern fails with
// E_NOINTERFACE.
common::Status uia_invoke(const UiaElement& element);                          // Invoke.Invoke
common::Status uia_select(const UiaElement& element);                          // SelectionItem.Select
common::Result<bool> uia_is_selected(const UiaElement& element);               // SelectionItem.CurrentIsSelected
common::Status uia_expand(const UiaElement& element);                          // ExpandCollapse.Expand
common::Status uia_collapse(const UiaElement& element);                        // ExpandCollapse.Collapse
common::Result<UiaExpandCollapseState> uia_expand_collapse_state(const UiaElement& element);
common::Status uia_toggle(const UiaElement& element);                          // Toggle.Toggle
common::Result<UiaToggleState> uia_toggle_state(const UiaElement& element);
common::Status uia_set_value(const UiaElement& element, std::string_view value);  // Value.SetValue (BSTR)
common::Result<std::string> uia_value(const UiaElement& element);             // Value.CurrentValue
common::Status uia_scroll_into_view(const UiaElement& element);                // ScrollItem.ScrollIntoView

}  // namespace platform
