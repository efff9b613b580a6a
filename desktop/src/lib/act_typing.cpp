#include "act_typing.h"

#include <optional>

#include "common/text.h"
#include "desktop/clipboard_typing.h"
#include "desktop/pointer_input.h"
#include "pause.h"
#include "platform/uia.h"
#include "platform/window.h"

namespace desktop {
namespace {

using std::chrono::milliseconds;

constexpr int kValueChecks = 15;
constexpr int kExtraFocusReads = 4;

std::string count_text(std::string_view s) { return std::to_string(common::count_scalars(s)); }

bool typed_text_landed(std::string_view typed, const std::string& before, const std::string& now) {
  return !typed.empty() && now != before && now.find(typed) != std::string::npos;
}

}  // namespace

common::Result<std::string> type_into_element(const UiElement& element, std::string_view text,
                                              WindowHandle target_window) {
  if (!element.uia_element) {
    return common::make_error(
        "refusing element-targeted type without a UIA element; use an explicit coordinate action");
  }
  const platform::UiaElement& uia = *element.uia_element;
  const bool password = element.role == "password";
  std::optional<std::string> before;
  if (!password && platform::uia_has_pattern(uia, platform::UiaPattern::Value)) {
    common::Result<std::string> value = platform::uia_value(uia);
    if (!value.ok()) return common::make_error("unable to read target value before typing: " + value.error().text);
    before = *value;
  }
  if (common::Status focused = platform::uia_set_focus(uia); !focused.ok()) {
    return common::make_error("target element refused keyboard focus: " + focused.error().text);
  }
  common::Result<bool> has_focus = platform::uia_current_has_keyboard_focus(uia);
  for (int extra = 0; has_focus.ok() && !*has_focus && extra < kExtraFocusReads; ++extra) {
    pause_for(milliseconds(50));
    has_focus = platform::uia_current_has_keyboard_focus(uia);
  }
  if (!has_focus.ok()) return has_focus.error();
  if (!*has_focus) return common::make_error("refusing to type: the requested element did not receive keyboard focus");
  if (root_window_of(platform::foreground_window()) != target_window) {
    return common::make_error("refusing to type: the target window lost foreground focus");
  }
  // The clipboard is readable by every process of the session: a password
  // never goes there.
  if (password) {
    type_as_key_events(text);
  } else {
    type_via_clipboard(text);
  }
  if (!before) return std::string("type:focused");

  std::string now;
  for (int check = 1; check <= kValueChecks; ++check) {
    if (check > 1) pause_for(milliseconds(100));
    common::Result<std::string> value = platform::uia_value(uia);
    if (!value.ok()) return value.error();
    now = std::move(*value);
    if (typed_text_landed(text, *before, now)) return std::string("type:verified");
  }
  return common::make_error("type verification failed: target value did not contain the requested text (requestedChars=" +
                            count_text(text) + ", beforeChars=" + count_text(*before) +
                            ", observedChars=" + count_text(now) + ")");
}

common::Result<std::string> set_element_value(const platform::UiaElement& element, std::string_view value) {
  if (!platform::uia_has_pattern(element, platform::UiaPattern::Value)) return common::make_error("no Value pattern");
  if (common::Status set = platform::uia_set_value(element, value); !set.ok()) return set.error();
  std::string now;
  for (int check = 1; check <= kValueChecks; ++check) {
    if (check > 1) pause_for(milliseconds(100));
    common::Result<std::string> read = platform::uia_value(element);
    if (!read.ok()) return read.error();
    now = std::move(*read);
    if (now == value) return std::string("set_value:verified");
  }
  return common::make_error("set_value verification failed: target value did not equal the requested text (requestedChars=" +
                            count_text(value) + ", observedChars=" + count_text(now) + ")");
}

}  // namespace desktop
