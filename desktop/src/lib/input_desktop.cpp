#include "desktop/input_desktop.h"

#include <mutex>

#include "platform/input_desktop.h"

namespace desktop {

namespace {

thread_local bool attached = false;
std::once_flag window_station_once;

}  // namespace

common::Status attach_input_desktop() {
  if (attached) return common::ok_status();
  std::call_once(window_station_once, platform::join_interactive_window_station);
  auto desktop = platform::open_input_desktop(platform::kDesktopInputAccess);
  if (!desktop) {
    auto fallback = platform::open_named_desktop("Default", platform::kDesktopInputAccess);
    if (!fallback) {
      return common::make_error("OpenInputDesktop failed (" + desktop.error().text + "); OpenDesktopW(Default) also failed (" +
                                fallback.error().text + ")");
    }
    desktop = std::move(fallback);
  }
  if (auto set = platform::set_thread_desktop(*desktop); !set) {
    return common::make_error("SetThreadDesktop(input desktop) failed: " + set.error().text);
  }
  desktop->release();  // the thread keeps using it until it ends
  attached = true;
  return common::ok_status();
}

}  // namespace desktop
