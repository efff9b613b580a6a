#include "platform/uia.h"

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include "com_ptr.h"
#include "desktop_util.h"
#include "uia_abi.h"
#include "win32_util.h"

namespace platform {

using common::Result;
using common::Status;
using win32::Bstr;
using win32::ComPtr;
using win32::hresult_failure;

template <>
struct UiaHandle<UiaAutomationTag>::State {
  ComPtr<win32::uia::IUIAutomation> p;
};
template <>
struct UiaHandle<UiaElementTag>::State {
  ComPtr<win32::uia::IUIAutomationElement> p;
};
template <>
struct UiaHandle<UiaConditionTag>::State {
  ComPtr<win32::uia::IUIAutomationCondition> p;
};
template <>
struct UiaHandle<UiaCacheRequestTag>::State {
  ComPtr<win32::uia::IUIAutomationCacheRequest> p;
};
template <>
struct UiaHandle<UiaElementArrayTag>::State {
  ComPtr<win32::uia::IUIAutomationElementArray> p;
};

namespace {

namespace uia = win32::uia;

template <typename Tag, typename T>
UiaHandle<Tag> wrap(ComPtr<T> p) {
  auto state = std::make_shared<typename UiaHandle<Tag>::State>();
  state->p = std::move(p);
  return UiaHandle<Tag>(std::move(state));
}

// The interface behind a handle; null for an empty handle.
template <typename Tag>
auto* raw(const UiaHandle<Tag>& h) {
  return h.state() == nullptr ? nullptr : h.state()->p.get();
}

Status status_of(HRESULT hr) {
  if (FAILED(hr)) return hresult_failure(hr);
  return common::ok_status();
}

// A call that succeeded without an object (the providers may do so) counts as
// an element that is not available.
template <typename Tag, typename T>
Result<UiaHandle<Tag>> object_of(HRESULT hr, ComPtr<T> p) {
  if (FAILED(hr)) return hresult_failure(hr);
  if (!p) return hresult_error(kHrUiaElementNotAvailable);
  return wrap<Tag>(std::move(p));
}

const common::Error& invalid_arg() {
  static const common::Error e = hresult_error(kHrInvalidArg);
  return e;
}

std::string text_of(const Bstr& b) { return win32::narrow(b.view()); }

Result<WinRect> rect_of(HRESULT hr, const RECT& r) {
  if (FAILED(hr)) return hresult_failure(hr);
  return win32::to_win_rect(r);
}

Result<bool> flag_of(HRESULT hr, BOOL value) {
  if (FAILED(hr)) return hresult_failure(hr);
  return value != FALSE;
}

const GUID& pattern_iid(UiaPattern pattern) {
  switch (pattern) {
    case UiaPattern::Invoke:
      return uia::kIidInvokePattern;
    case UiaPattern::Value:
      return uia::kIidValuePattern;
    case UiaPattern::ExpandCollapse:
      return uia::kIidExpandCollapsePattern;
    case UiaPattern::SelectionItem:
      return uia::kIidSelectionItemPattern;
    case UiaPattern::Toggle:
      return uia::kIidTogglePattern;
    case UiaPattern::ScrollItem:
      break;
  }
  return uia::kIidScrollItemPattern;
}

// The element's current pattern object narrowed to its interface. A missing
// pattern (the call succeeds without an object) is E_NOINTERFACE.
template <typename T>
HRESULT pattern_of(const UiaElement& element, UiaPattern pattern, ComPtr<T>& out) {
  auto* e = raw(element);
  if (e == nullptr) return E_INVALIDARG;
  ComPtr<IUnknown> object;
  HRESULT hr = e->GetCurrentPattern(static_cast<uia::PatternId>(pattern), object.put());
  if (FAILED(hr)) return hr;
  if (!object) return E_NOINTERFACE;
  return object->QueryInterface(pattern_iid(pattern), out.put_void());
}

// Runs `act` on the element's pattern interface.
template <typename T, typename Act>
Status with_pattern(const UiaElement& element, UiaPattern pattern, Act act) {
  ComPtr<T> p;
  HRESULT hr = pattern_of(element, pattern, p);
  if (FAILED(hr)) return hresult_failure(hr);
  return status_of(act(p.get()));
}

}  // namespace

// --- the automation object -------------------------------------------------

Result<UiaAutomation> uia_create_automation() {
  // The newer class offers the time-outs of IUIAutomation2; systems that do not
  // register it still have the original one.
  ComPtr<uia::IUIAutomation> automation;
  HRESULT hr = CoCreateInstance(uia::kClsidCUIAutomation8, nullptr, CLSCTX_INPROC_SERVER, uia::kIidIUIAutomation,
                                automation.put_void());
  if (hr == REGDB_E_CLASSNOTREG) {
    hr = CoCreateInstance(uia::kClsidCUIAutomation, nullptr, CLSCTX_INPROC_SERVER, uia::kIidIUIAutomation,
                          automation.put_void());
  }
  if (FAILED(hr)) return hresult_failure(hr);
  if (!automation) return hresult_error(kHrFail);
  return wrap<UiaAutomationTag>(std::move(automation));
}

bool uia_set_timeouts(const UiaAutomation& automation, std::uint32_t transaction_ms, std::uint32_t connection_ms) {
  auto* a = raw(automation);
  if (a == nullptr) return false;
  ComPtr<uia::IUIAutomation2> v2;
  if (FAILED(a->QueryInterface(uia::kIidIUIAutomation2, v2.put_void())) || !v2) return false;
  (void)v2->put_TransactionTimeout(transaction_ms);
  (void)v2->put_ConnectionTimeout(connection_ms);
  return true;
}

Result<UiaElement> uia_element_from_handle(const UiaAutomation& automation, WindowHandle hwnd) {
  auto* a = raw(automation);
  if (a == nullptr) return invalid_arg();
  ComPtr<uia::IUIAutomationElement> element;
  HRESULT hr = a->ElementFromHandle(win32::to_hwnd(hwnd), element.put());
  return object_of<UiaElementTag>(hr, std::move(element));
}

Result<UiaElement> uia_root_element(const UiaAutomation& automation) {
  auto* a = raw(automation);
  if (a == nullptr) return invalid_arg();
  ComPtr<uia::IUIAutomationElement> element;
  HRESULT hr = a->GetRootElement(element.put());
  return object_of<UiaElementTag>(hr, std::move(element));
}

// --- conditions and cache requests ----------------------------------------

Result<UiaCondition> uia_control_view_condition(const UiaAutomation& automation) {
  auto* a = raw(automation);
  if (a == nullptr) return invalid_arg();
  ComPtr<uia::IUIAutomationCondition> condition;
  HRESULT hr = a->get_ControlViewCondition(condition.put());
  return object_of<UiaConditionTag>(hr, std::move(condition));
}

Result<UiaCondition> uia_bool_property_condition(const UiaAutomation& automation, std::int32_t property_id,
                                                 bool value) {
  auto* a = raw(automation);
  if (a == nullptr) return invalid_arg();
  win32::Variant v;
  v.get().vt = VT_BOOL;
  v.get().boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  ComPtr<uia::IUIAutomationCondition> condition;
  HRESULT hr = a->CreatePropertyCondition(property_id, v.get(), condition.put());
  return object_of<UiaConditionTag>(hr, std::move(condition));
}

Result<UiaCondition> uia_string_property_condition(const UiaAutomation& automation, std::int32_t property_id,
                                                   std::string_view value) {
  auto* a = raw(automation);
  if (a == nullptr) return invalid_arg();
  win32::Variant v;
  v.get().vt = VT_BSTR;
  std::wstring wide = win32::wide(value);
  v.get().bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  if (v.get().bstrVal == nullptr) return hresult_failure(E_OUTOFMEMORY);
  ComPtr<uia::IUIAutomationCondition> condition;
  HRESULT hr = a->CreatePropertyCondition(property_id, v.get(), condition.put());
  return object_of<UiaConditionTag>(hr, std::move(condition));
}

Result<UiaCondition> uia_and_condition(const UiaAutomation& automation, const UiaCondition& first,
                                       const UiaCondition& second) {
  auto* a = raw(automation);
  if (a == nullptr || raw(first) == nullptr || raw(second) == nullptr) return invalid_arg();
  ComPtr<uia::IUIAutomationCondition> condition;
  HRESULT hr = a->CreateAndCondition(raw(first), raw(second), condition.put());
  return object_of<UiaConditionTag>(hr, std::move(condition));
}

Result<UiaCacheRequest> uia_create_cache_request(const UiaAutomation& automation) {
  auto* a = raw(automation);
  if (a == nullptr) return invalid_arg();
  ComPtr<uia::IUIAutomationCacheRequest> request;
  HRESULT hr = a->CreateCacheRequest(request.put());
  return object_of<UiaCacheRequestTag>(hr, std::move(request));
}

Status uia_cache_add_property(const UiaCacheRequest& request, std::int32_t property_id) {
  auto* r = raw(request);
  if (r == nullptr) return invalid_arg();
  return status_of(r->AddProperty(property_id));
}

// --- searches ---------------------------------------------------------------

Result<UiaElementArray> uia_find_all_build_cache(const UiaElement& root, UiaTreeScope scope,
                                                 const UiaCondition& condition, const UiaCacheRequest& request) {
  auto* e = raw(root);
  if (e == nullptr || raw(condition) == nullptr || raw(request) == nullptr) return invalid_arg();
  ComPtr<uia::IUIAutomationElementArray> found;
  HRESULT hr = e->FindAllBuildCache(static_cast<uia::TreeScope>(scope), raw(condition), raw(request), found.put());
  return object_of<UiaElementArrayTag>(hr, std::move(found));
}

Result<UiaElementArray> uia_find_all(const UiaElement& root, UiaTreeScope scope, const UiaCondition& condition) {
  auto* e = raw(root);
  if (e == nullptr || raw(condition) == nullptr) return invalid_arg();
  ComPtr<uia::IUIAutomationElementArray> found;
  HRESULT hr = e->FindAll(static_cast<uia::TreeScope>(scope), raw(condition), found.put());
  return object_of<UiaElementArrayTag>(hr, std::move(found));
}

Result<std::optional<UiaElement>> uia_find_first(const UiaElement& root, UiaTreeScope scope,
                                                 const UiaCondition& condition) {
  auto* e = raw(root);
  if (e == nullptr || raw(condition) == nullptr) return invalid_arg();
  ComPtr<uia::IUIAutomationElement> found;
  HRESULT hr = e->FindFirst(static_cast<uia::TreeScope>(scope), raw(condition), found.put());
  if (FAILED(hr)) return hresult_failure(hr);
  if (!found) return std::optional<UiaElement>();
  return std::optional<UiaElement>(wrap<UiaElementTag>(std::move(found)));
}

Result<std::int32_t> uia_array_length(const UiaElementArray& array) {
  auto* a = raw(array);
  if (a == nullptr) return invalid_arg();
  int length = 0;
  HRESULT hr = a->get_Length(&length);
  if (FAILED(hr)) return hresult_failure(hr);
  return static_cast<std::int32_t>(length);
}

Result<UiaElement> uia_array_element(const UiaElementArray& array, std::int32_t index) {
  auto* a = raw(array);
  if (a == nullptr) return invalid_arg();
  ComPtr<uia::IUIAutomationElement> element;
  HRESULT hr = a->GetElement(index, element.put());
  return object_of<UiaElementTag>(hr, std::move(element));
}

// --- properties -------------------------------------------------------------

Result<std::string> uia_cached_name(const UiaElement& element) {
  auto* e = raw(element);
  if (e == nullptr) return invalid_arg();
  Bstr name;
  HRESULT hr = e->get_CachedName(name.put());
  if (FAILED(hr)) return hresult_failure(hr);
  return text_of(name);
}

Result<std::int32_t> uia_cached_control_type(const UiaElement& element) {
  auto* e = raw(element);
  if (e == nullptr) return invalid_arg();
  uia::ControlTypeId type = 0;
  HRESULT hr = e->get_CachedControlType(&type);
  if (FAILED(hr)) return hresult_failure(hr);
  return static_cast<std::int32_t>(type);
}

Result<WinRect> uia_cached_bounding_rectangle(const UiaElement& element) {
  auto* e = raw(element);
  if (e == nullptr) return invalid_arg();
  RECT r{};
  return rect_of(e->get_CachedBoundingRectangle(&r), r);
}

Result<bool> uia_cached_is_password(const UiaElement& element) {
  auto* e = raw(element);
  if (e == nullptr) return invalid_arg();
  BOOL value = FALSE;
  return flag_of(e->get_CachedIsPassword(&value), value);
}

Result<std::string> uia_current_name(const UiaElement& element) {
  auto* e = raw(element);
  if (e == nullptr) return invalid_arg();
  Bstr name;
  HRESULT hr = e->get_CurrentName(name.put());
  if (FAILED(hr)) return hresult_failure(hr);
  return text_of(name);
}

Result<std::int32_t> uia_current_control_type(const UiaElement& element) {
  auto* e = raw(element);
  if (e == nullptr) return invalid_arg();
  uia::ControlTypeId type = 0;
  HRESULT hr = e->get_CurrentControlType(&type);
  if (FAILED(hr)) return hresult_failure(hr);
  return static_cast<std::int32_t>(type);
}

Result<WinRect> uia_current_bounding_rectangle(const UiaElement& element) {
  auto* e = raw(element);
  if (e == nullptr) return invalid_arg();
  RECT r{};
  return rect_of(e->get_CurrentBoundingRectangle(&r), r);
}

Result<WindowHandle> uia_current_native_window_handle(const UiaElement& element) {
  auto* e = raw(element);
  if (e == nullptr) return invalid_arg();
  uia::UiaHwnd hwnd = nullptr;
  HRESULT hr = e->get_CurrentNativeWindowHandle(&hwnd);
  if (FAILED(hr)) return hresult_failure(hr);
  return win32::from_hwnd(static_cast<HWND>(hwnd));
}

Result<bool> uia_current_is_offscreen(const UiaElement& element) {
  auto* e = raw(element);
  if (e == nullptr) return invalid_arg();
  BOOL value = FALSE;
  return flag_of(e->get_CurrentIsOffscreen(&value), value);
}

Result<bool> uia_current_is_enabled(const UiaElement& element) {
  auto* e = raw(element);
  if (e == nullptr) return invalid_arg();
  BOOL value = FALSE;
  return flag_of(e->get_CurrentIsEnabled(&value), value);
}

Result<bool> uia_current_has_keyboard_focus(const UiaElement& element) {
  auto* e = raw(element);
  if (e == nullptr) return invalid_arg();
  BOOL value = FALSE;
  return flag_of(e->get_CurrentHasKeyboardFocus(&value), value);
}

Status uia_set_focus(const UiaElement& element) {
  auto* e = raw(element);
  if (e == nullptr) return invalid_arg();
  return status_of(e->SetFocus());
}

// --- patterns ---------------------------------------------------------------

bool uia_has_pattern(const UiaElement& element, UiaPattern pattern) {
  ComPtr<IUnknown> p;
  return SUCCEEDED(pattern_of(element, pattern, p)) && static_cast<bool>(p);
}

Status uia_invoke(const UiaElement& element) {
  return with_pattern<uia::IUIAutomationInvokePattern>(element, UiaPattern::Invoke,
                                                       [](auto* p) { return p->Invoke(); });
}

Status uia_select(const UiaElement& element) {
  return with_pattern<uia::IUIAutomationSelectionItemPattern>(element, UiaPattern::SelectionItem,
                                                              [](auto* p) { return p->Select(); });
}

Result<bool> uia_is_selected(const UiaElement& element) {
  ComPtr<uia::IUIAutomationSelectionItemPattern> p;
  HRESULT hr = pattern_of(element, UiaPattern::SelectionItem, p);
  if (FAILED(hr)) return hresult_failure(hr);
  BOOL value = FALSE;
  return flag_of(p->get_CurrentIsSelected(&value), value);
}

Status uia_expand(const UiaElement& element) {
  return with_pattern<uia::IUIAutomationExpandCollapsePattern>(element, UiaPattern::ExpandCollapse,
                                                               [](auto* p) { return p->Expand(); });
}

Status uia_collapse(const UiaElement& element) {
  return with_pattern<uia::IUIAutomationExpandCollapsePattern>(element, UiaPattern::ExpandCollapse,
                                                               [](auto* p) { return p->Collapse(); });
}

Result<UiaExpandCollapseState> uia_expand_collapse_state(const UiaElement& element) {
  ComPtr<uia::IUIAutomationExpandCollapsePattern> p;
  HRESULT hr = pattern_of(element, UiaPattern::ExpandCollapse, p);
  if (FAILED(hr)) return hresult_failure(hr);
  int state = 0;
  if (FAILED(hr = p->get_CurrentExpandCollapseState(&state))) return hresult_failure(hr);
  return static_cast<UiaExpandCollapseState>(state);
}

Status uia_toggle(const UiaElement& element) {
  return with_pattern<uia::IUIAutomationTogglePattern>(element, UiaPattern::Toggle,
                                                       [](auto* p) { return p->Toggle(); });
}

Result<UiaToggleState> uia_toggle_state(const UiaElement& element) {
  ComPtr<uia::IUIAutomationTogglePattern> p;
  HRESULT hr = pattern_of(element, UiaPattern::Toggle, p);
  if (FAILED(hr)) return hresult_failure(hr);
  int state = 0;
  if (FAILED(hr = p->get_CurrentToggleState(&state))) return hresult_failure(hr);
  return static_cast<UiaToggleState>(state);
}

Status uia_set_value(const UiaElement& element, std::string_view value) {
  Bstr text(win32::wide(value));
  return with_pattern<uia::IUIAutomationValuePattern>(element, UiaPattern::Value,
                                                      [&](auto* p) { return p->SetValue(text.get()); });
}

Result<std::string> uia_value(const UiaElement& element) {
  ComPtr<uia::IUIAutomationValuePattern> p;
  HRESULT hr = pattern_of(element, UiaPattern::Value, p);
  if (FAILED(hr)) return hresult_failure(hr);
  Bstr value;
  if (FAILED(hr = p->get_CurrentValue(value.put()))) return hresult_failure(hr);
  return text_of(value);
}

Status uia_scroll_into_view(const UiaElement& element) {
  return with_pattern<uia::IUIAutomationScrollItemPattern>(element, UiaPattern::ScrollItem,
                                                           [](auto* p) { return p->ScrollIntoView(); });
}

}  // namespace platform
