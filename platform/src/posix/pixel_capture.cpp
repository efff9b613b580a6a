#include "platform/pixel_capture.h"

#include "posix/desktop_stub.h"

namespace platform {

struct CaptureSurface::State {};
CaptureSurface::CaptureSurface() = default;
CaptureSurface::CaptureSurface(std::unique_ptr<State> state) : state_(std::move(state)) {}
CaptureSurface::CaptureSurface(CaptureSurface&&) noexcept = default;
CaptureSurface& CaptureSurface::operator=(CaptureSurface&&) noexcept = default;
CaptureSurface::~CaptureSurface() = default;

common::Result<CaptureSurface> create_capture_surface(std::int32_t, std::int32_t) { return posix::no_desktop(); }
bool print_window(CaptureSurface&, WindowHandle, std::uint32_t) { return false; }
bool copy_from_screen(CaptureSurface&, std::int32_t, std::int32_t) { return false; }
std::int32_t read_surface_bits(CaptureSurface&, std::span<std::uint8_t>) { return 0; }

}  // namespace platform
