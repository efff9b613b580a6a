#include "platform/uia.h"

#include "posix/desktop_stub.h"

namespace platform {

using common::Result;
using common::Status;

Result<UiaAutomation> uia_create_automation() { return hresult_error(kHrClassNotRegistered); }
bool uia_set_timeouts(const UiaAutomation&, std::uint32_t, std::uint32_t) { return false; }
Result<UiaElement> uia_element_from_handle(const UiaAutomation&, WindowHandle) { return hresult_error(kHrFail); }
Result<UiaElement> uia_root_element(const UiaAutomation&) { return hresult_error(kHrFail); }
Result<UiaCondition> uia_control_view_condition(const UiaAutomation&) { return hresult_error(kHrFail); }
Result<UiaCondition> uia_bool_property_condition(const UiaAutomation&, std::int32_t, bool) { return hresult_error(kHrFail); }
Result<UiaCondition> uia_string_property_condition(const UiaAutomation&, std::int32_t, std::string_view) { return hresult_error(kHrFail); }
Result<UiaCondition> uia_and_condition(const UiaAutomation&, const UiaCondition&, const UiaCondition&) { return hresult_error(kHrFail); }
Result<UiaCacheRequest> uia_create_cache_request(const UiaAutomation&) { return hresult_error(kHrFail); }
Status uia_cache_add_property(const UiaCacheRequest&, std::int32_t) { return hresult_error(kHrFail); }
Result<UiaElementArray> uia_find_all_build_cache(const UiaElement&, UiaTreeScope, const UiaCondition&, const UiaCacheRequest&) { return hresult_error(kHrFail); }
Result<UiaElementArray> uia_find_all(const UiaElement&, UiaTreeScope, const UiaCondition&) { return hresult_error(kHrFail); }
Result<std::optional<UiaElement>> uia_find_first(const UiaElement&, UiaTreeScope, const UiaCondition&) { return hresult_error(kHrFail); }
Result<std::int32_t> uia_array_length(const UiaElementArray&) { return hresult_error(kHrFail); }
Result<UiaElement> uia_array_element(const UiaElementArray&, std::int32_t) { return hresult_error(kHrFail); }
Result<std::string> uia_cached_name(const UiaElement&) { return hresult_error(kHrFail); }
Result<std::int32_t> uia_cached_control_type(const UiaElement&) { return hresult_error(kHrFail); }
Result<WinRect> uia_cached_bounding_rectangle(const UiaElement&) { return hresult_error(kHrFail); }
Result<bool> uia_cached_is_password(const UiaElement&) { return hresult_error(kHrFail); }
Result<std::string> uia_current_name(const UiaElement&) { return hresult_error(kHrFail); }
Result<std::int32_t> uia_current_control_type(const UiaElement&) { return hresult_error(kHrFail); }
Result<WinRect> uia_current_bounding_rectangle(const UiaElement&) { return hresult_error(kHrFail); }
Result<WindowHandle> uia_current_native_window_handle(const UiaElement&) { return hresult_error(kHrFail); }
Result<bool> uia_current_is_offscreen(const UiaElement&) { return hresult_error(kHrFail); }
Result<bool> uia_current_is_enabled(const UiaElement&) { return hresult_error(kHrFail); }
Result<bool> uia_current_has_keyboard_focus(const UiaElement&) { return hresult_error(kHrFail); }
Status uia_set_focus(const UiaElement&) { return hresult_error(kHrFail); }
bool uia_has_pattern(const UiaElement&, UiaPattern) { return false; }
Status uia_invoke(const UiaElement&) { return hresult_error(kHrNoInterface); }
Status uia_select(const UiaElement&) { return hresult_error(kHrNoInterface); }
Result<bool> uia_is_selected(const UiaElement&) { return hresult_error(kHrNoInterface); }
Status uia_expand(const UiaElement&) { return hresult_error(kHrNoInterface); }
Status uia_collapse(const UiaElement&) { return hresult_error(kHrNoInterface); }
Result<UiaExpandCollapseState> uia_expand_collapse_state(const UiaElement&) { return hresult_error(kHrNoInterface); }
Status uia_toggle(const UiaElement&) { return hresult_error(kHrNoInterface); }
Result<UiaToggleState> uia_toggle_state(const UiaElement&) { return hresult_error(kHrNoInterface); }
Status uia_set_value(const UiaElement&, std::string_view) { return hresult_error(kHrNoInterface); }
Result<std::string> uia_value(const UiaElement&) { return hresult_error(kHrNoInterface); }
Status uia_scroll_into_view(const UiaElement&) { return hresult_error(kHrNoInterface); }

}  // namespace platform
