// Stand-in for the window station and input desktop a thread attaches to.
#include "platform/input_desktop.h"

#include "platform/hresult.h"
#include "standin/desktop/store.h"

namespace platform {

using namespace standin_desktop;
namespace json = common::json;

struct DesktopHandle::State {
  std::string name;
};
DesktopHandle::DesktopHandle() = default;
DesktopHandle::DesktopHandle(std::unique_ptr<State> state) : state_(std::move(state)) {}
DesktopHandle::DesktopHandle(DesktopHandle&&) noexcept = default;
DesktopHandle& DesktopHandle::operator=(DesktopHandle&&) noexcept = default;
DesktopHandle::~DesktopHandle() = default;
void DesktopHandle::release() { state_.reset(); }

namespace {

common::Result<DesktopHandle> open_desktop(std::string name, bool input) {
  std::uint32_t failure = 0;
  auto st = visit_desktop([&](Visit& v) {
    failure = input ? v.d.fail_input_desktop : v.d.fail_named_desktop;
    v.log("open_desktop", json::Object{{"name", name}, {"code", json::Value(static_cast<std::uint64_t>(failure))}});
  });
  if (!st) failure = kWin32AccessDenied;
  if (failure != 0) {
    set_last_error(failure);
    return win32_error(failure);
  }
  auto s = std::make_unique<DesktopHandle::State>();
  s->name = std::move(name);
  return DesktopHandle(std::move(s));
}

}  // namespace

void join_interactive_window_station() {
  (void)visit_desktop([](Visit& v) { v.log("window_station", json::Object{{"name", "WinSta0"}}); });
}

common::Result<DesktopHandle> open_input_desktop(std::uint32_t) { return open_desktop("input", true); }

common::Result<DesktopHandle> open_named_desktop(std::string_view name, std::uint32_t) {
  if (name != "Default") {
    set_last_error(kWin32FileNotFound);
    return win32_error(kWin32FileNotFound);
  }
  return open_desktop(std::string(name), false);
}

common::Status set_thread_desktop(const DesktopHandle& desktop) {
  if (!desktop.is_open()) {
    set_last_error(kWin32InvalidHandle);
    return win32_error(kWin32InvalidHandle);
  }
  return common::ok_status();
}

bool set_per_monitor_dpi_awareness_v2() { return true; }
common::Status join_mta() { return common::ok_status(); }
common::Status increment_mta_usage() { return common::ok_status(); }

}  // namespace platform
