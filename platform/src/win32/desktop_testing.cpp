// The test controls belong to the desktop stand-in; a real desktop offers
// none of them.
#include "platform/desktop_testing.h"

#include <windows.h>

#include "platform/hresult.h"

namespace platform::desktop_testing {

namespace {

common::Error not_supported() { return win32_error(ERROR_NOT_SUPPORTED); }

}  // namespace

void set_desktop_dir(const std::filesystem::path&) {}
std::filesystem::path desktop_dir() { return {}; }
void set_clock_for_testing(std::function<std::int64_t()>) {}
common::Status reset_desktop() { return not_supported(); }
common::Result<std::vector<WindowHandle>> show_scene(std::uint32_t, std::string_view, std::string_view) {
  return not_supported();
}
common::Result<std::optional<std::int32_t>> requested_exit(std::uint32_t) { return not_supported(); }
common::Status forget_app(std::uint32_t) { return not_supported(); }
common::Status end_app(std::uint32_t) { return not_supported(); }
common::Status hold_key(std::int32_t, bool) { return not_supported(); }
common::Status press_key(std::int32_t) { return not_supported(); }
common::Result<WindowHandle> raise_decoy_window(std::string_view) { return not_supported(); }
common::Status take_foreground(WindowHandle) { return not_supported(); }
common::Status hold_input_block(bool) { return not_supported(); }
common::Status hold_clipboard(bool) { return not_supported(); }
common::Status put_clipboard(std::uint32_t, std::vector<std::uint8_t>) { return not_supported(); }
common::Status set_desktop_open_failures(std::uint32_t, std::uint32_t) { return not_supported(); }
common::Status set_ocr_mode(OcrMode, std::vector<OcrEngineLine>) { return not_supported(); }
common::Result<std::vector<common::json::Value>> read_journal() { return not_supported(); }
common::Result<common::json::Value> read_state() { return not_supported(); }
WindowHandle find_window_by_title(std::string_view) { return 0; }
common::Result<common::json::Value> element_state(WindowHandle, std::string_view) { return not_supported(); }
common::Result<ScreenImage> compose_screen() { return not_supported(); }

}  // namespace platform::desktop_testing
