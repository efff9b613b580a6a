// The calling thread's place on the interactive desktop: the window station,
// the input desktop, the COM apartment and DPI awareness.
//
// Win32: OpenWindowStationW("WinSta0") + SetProcessWindowStation,
// OpenInputDesktop, OpenDesktopW, SetThreadDesktop, CloseDesktop,
// SetProcessDpiAwarenessContext(PER_MONITOR_AWARE_V2), CoInitializeEx
// (COINIT_MULTITHREADED) and CoIncrementMTAUsage.
//
// POSIX stand-in: the input desktop is the stand-in machine's desktop; opening
// it succeeds unless a test made it fail (desktop_testing.h), the window
// station and DPI calls only count, and the apartment calls succeed.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "common/result.h"

namespace platform {

// DESKTOP_READOBJECTS | DESKTOP_ENUMERATE | DESKTOP_WRITEOBJECTS.
inline constexpr std::uint32_t kDesktopInputAccess = 0xC1;

// An open desktop; closed when destroyed unless released. Move-only.
class DesktopHandle {
 public:
  struct State;  // defined by each implementation
  DesktopHandle();
  explicit DesktopHandle(std::unique_ptr<State> state);
  DesktopHandle(DesktopHandle&&) noexcept;
  DesktopHandle& operator=(DesktopHandle&&) noexcept;
  ~DesktopHandle();
  bool is_open() const { return state_ != nullptr; }
  State* state() const { return state_.get(); }
  // Keeps the desktop open for the rest of the process (the thread uses it).
  void release();

 private:
  std::unique_ptr<State> state_;
};

// Opens "WinSta0" with WINSTA_ALL_ACCESS and makes it the process's window
// station; both results are ignored and the handle is never closed.
void join_interactive_window_station();

// OpenInputDesktop(0, FALSE, access); the error in the form of hresult.h.
common::Result<DesktopHandle> open_input_desktop(std::uint32_t access);
// OpenDesktopW(name, 0, FALSE, access).
common::Result<DesktopHandle> open_named_desktop(std::string_view name, std::uint32_t access);
// SetThreadDesktop. The handle stays owned by the caller.
common::Status set_thread_desktop(const DesktopHandle& desktop);

// SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
// false when the call failed (a repeated call fails harmlessly).
bool set_per_monitor_dpi_awareness_v2();

// CoInitializeEx(nullptr, COINIT_MULTITHREADED) for the calling thread.
common::Status join_mta();

// CoIncrementMTAUsage: keeps the process's multithreaded apartment alive. The
// cookie is never released.
common::Status increment_mta_usage();

}  // namespace platform
