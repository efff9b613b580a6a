#include "platform/desktop_testing.h"

#include "platform/paths.h"
#include "posix/desktop_stub.h"
#include "posix/dir_override.h"

namespace platform::desktop_testing {

namespace {
posix::DirOverride g_dir;
common::Error not_yet() { return common::make_error("desktop stand-in: not available"); }
}  // namespace

void set_desktop_dir(const std::filesystem::path& dir) { g_dir.set(dir); }
std::filesystem::path desktop_dir() { return g_dir.get_or(machine_dir() / "desktop"); }
void set_clock_for_testing(std::function<std::int64_t()>) {}
common::Status reset_desktop() { return not_yet(); }
common::Result<std::vector<WindowHandle>> show_scene(std::uint32_t, std::string_view, std::string_view) { return not_yet(); }
common::Result<std::optional<std::int32_t>> requested_exit(std::uint32_t) { return not_yet(); }
common::Status forget_app(std::uint32_t) { return not_yet(); }
common::Status hold_key(std::int32_t, bool) { return not_yet(); }
common::Status press_key(std::int32_t) { return not_yet(); }
common::Result<WindowHandle> raise_decoy_window(std::string_view) { return not_yet(); }
common::Status take_foreground(WindowHandle) { return not_yet(); }
common::Status hold_clipboard(bool) { return not_yet(); }
common::Status put_clipboard(std::uint32_t, std::vector<std::uint8_t>) { return not_yet(); }
common::Status set_desktop_open_failures(std::uint32_t, std::uint32_t) { return not_yet(); }
common::Status set_ocr_mode(OcrMode, std::vector<OcrEngineLine>) { return not_yet(); }
common::Result<std::vector<common::json::Value>> read_journal() { return not_yet(); }
common::Result<common::json::Value> read_state() { return not_yet(); }
WindowHandle find_window_by_title(std::string_view) { return 0; }
common::Result<common::json::Value> element_state(WindowHandle, std::string_view) { return not_yet(); }
common::Result<ScreenImage> compose_screen() { return not_yet(); }

}  // namespace platform::desktop_testing
