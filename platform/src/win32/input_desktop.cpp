#include "platform/input_desktop.h"

#include <windows.h>
#include <objbase.h>

#include "desktop_util.h"
#include "win32_util.h"

namespace platform {

struct DesktopHandle::State {
  HDESK desktop = nullptr;
  ~State() {
    if (desktop != nullptr) CloseDesktop(desktop);
  }
};

DesktopHandle::DesktopHandle() = default;
DesktopHandle::DesktopHandle(std::unique_ptr<State> state) : state_(std::move(state)) {}
DesktopHandle::DesktopHandle(DesktopHandle&&) noexcept = default;
DesktopHandle& DesktopHandle::operator=(DesktopHandle&&) noexcept = default;
DesktopHandle::~DesktopHandle() = default;

void DesktopHandle::release() {
  if (state_ != nullptr) state_->desktop = nullptr;
  state_.reset();
}

namespace {

common::Result<DesktopHandle> opened(HDESK desktop) {
  if (desktop == nullptr) return win32::last_win32_error();
  auto state = std::make_unique<DesktopHandle::State>();
  state->desktop = desktop;
  return DesktopHandle(std::move(state));
}

}  // namespace

void join_interactive_window_station() {
  HWINSTA station = OpenWindowStationW(L"WinSta0", FALSE, WINSTA_ALL_ACCESS);
  if (station != nullptr) SetProcessWindowStation(station);
}

common::Result<DesktopHandle> open_input_desktop(std::uint32_t access) {
  return opened(OpenInputDesktop(0, FALSE, access));
}

common::Result<DesktopHandle> open_named_desktop(std::string_view name, std::uint32_t access) {
  std::wstring wname = win32::wide(name);
  return opened(OpenDesktopW(wname.c_str(), 0, FALSE, access));
}

common::Status set_thread_desktop(const DesktopHandle& desktop) {
  if (desktop.state() == nullptr) return win32_error(ERROR_INVALID_HANDLE);
  if (!SetThreadDesktop(desktop.state()->desktop)) return win32::last_win32_error();
  return common::ok_status();
}

bool set_per_monitor_dpi_awareness_v2() {
  return SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) != FALSE;
}

common::Status join_mta() {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) return win32::hresult_failure(hr);
  return common::ok_status();
}

common::Status increment_mta_usage() {
  CO_MTA_USAGE_COOKIE cookie = nullptr;
  HRESULT hr = CoIncrementMTAUsage(&cookie);
  if (FAILED(hr)) return win32::hresult_failure(hr);
  return common::ok_status();
}

}  // namespace platform
