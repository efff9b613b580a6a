#include "platform/input_desktop.h"

#include "posix/desktop_stub.h"

namespace platform {

struct DesktopHandle::State {};
DesktopHandle::DesktopHandle() = default;
DesktopHandle::DesktopHandle(std::unique_ptr<State> state) : state_(std::move(state)) {}
DesktopHandle::DesktopHandle(DesktopHandle&&) noexcept = default;
DesktopHandle& DesktopHandle::operator=(DesktopHandle&&) noexcept = default;
DesktopHandle::~DesktopHandle() = default;
void DesktopHandle::release() { state_.reset(); }

void join_interactive_window_station() {}
common::Result<DesktopHandle> open_input_desktop(std::uint32_t) { return posix::no_desktop(); }
common::Result<DesktopHandle> open_named_desktop(std::string_view, std::uint32_t) { return posix::no_desktop(); }
common::Status set_thread_desktop(const DesktopHandle&) { return posix::no_desktop(); }
bool set_per_monitor_dpi_awareness_v2() { return true; }
common::Status join_mta() { return common::ok_status(); }
common::Status increment_mta_usage() { return common::ok_status(); }

}  // namespace platform
