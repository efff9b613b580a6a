#include "common/text.h"
#include "desktop/desktop_context.h"
#include "desktop/element_roles.h"
#include "desktop/input_desktop.h"
#include "desktop/screen_text.h"
#include "desktop/windows.h"
#include "platform/input_desktop.h"
#include "platform/uia.h"
#include "platform/window.h"

namespace desktop {

namespace {

constexpr std::uint32_t kTransactionTimeoutMs = 8000;
constexpr std::uint32_t kConnectionTimeoutMs = 2000;

}  // namespace

common::Result<UiaAutomationRef> init_ui_automation() {
  if (auto attached = attach_input_desktop(); !attached) return std::move(attached).error();
  // Rectangles and points are then physical pixels; a repeated call fails
  // harmlessly, and so does joining an apartment the thread is already in.
  (void)platform::set_per_monitor_dpi_awareness_v2();
  (void)platform::join_mta();
  auto automation = platform::uia_create_automation();
  if (!automation) return std::move(automation).error();
  (void)platform::uia_set_timeouts(*automation, kTransactionTimeoutMs, kConnectionTimeoutMs);
  return std::move(*automation);
}

common::Result<DesktopContext> open_desktop_context(WindowHandle window) {
  auto automation = init_ui_automation();
  if (!automation) return std::move(automation).error();
  auto root = platform::uia_element_from_handle(*automation, window);
  if (!root) return std::move(root).error();
  return new_desktop_context(std::move(*automation), std::move(*root));
}

std::optional<std::string> window_identity(const DesktopContext& context) {
  auto hwnd = platform::uia_current_native_window_handle(context.root);
  if (!hwnd) return std::nullopt;
  const std::string image = process_image_name(platform::window_process_id(*hwnd));
  const std::string_view stem = strip_exe_suffix(image);
  for (const auto& adapter : context.adapters) {
    for (std::string_view name : adapter->process_names()) {
      if (!common::equals_ignore_ascii_case(strip_exe_suffix(name), stem)) continue;
      std::optional<std::string> text = adapter->identity_text(context.automation, context.root);
      if (!text) return std::nullopt;
      // The text is read from the page's own address bar: keep it to one line.
      std::string line = "[";
      line.append(adapter->label());
      line.append("] ");
      append_screen_line_text(line, *text);
      return line;
    }
  }
  return std::nullopt;
}

std::optional<std::string> BrowserAdapter::identity_text(const UiaAutomationRef& automation,
                                                         const UiaElementRef& root) const {
  auto condition = platform::uia_string_property_condition(automation, kUiaNamePropertyId, "Address and search bar");
  if (!condition) return std::nullopt;
  auto bar = platform::uia_find_first(root, platform::UiaTreeScope::Descendants, *condition);
  if (!bar || !bar->has_value()) return std::nullopt;
  if (!platform::uia_has_pattern(**bar, platform::UiaPattern::Value)) return std::nullopt;
  auto value = platform::uia_value(**bar);
  if (!value) return std::nullopt;
  const std::string_view address = common::trim(*value);
  if (address.empty()) return std::nullopt;
  return "url: " + std::string(address);
}

}  // namespace desktop
