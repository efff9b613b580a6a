// Stand-in for the layered, click-through overlay window.
#include "platform/overlay_surface.h"

#include <mutex>
#include <set>

#include "platform/hresult.h"
#include "standin/desktop/world.h"

namespace platform {

using namespace standin_desktop;
namespace json = common::json;

namespace {
std::mutex g_classes_mutex;
std::set<std::string, std::less<>> g_classes;  // registered by this process
}  // namespace

void OverlayWindow::Destroy::operator()(WindowHandle hwnd) const {
  (void)visit_desktop([&](Visit& v) { remove_window(v, hwnd); });
}

struct OverlayBitmap::State {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> pixels;
};
OverlayBitmap::OverlayBitmap() = default;
OverlayBitmap::OverlayBitmap(std::unique_ptr<State> state) : state_(std::move(state)) {}
OverlayBitmap::OverlayBitmap(OverlayBitmap&&) noexcept = default;
OverlayBitmap& OverlayBitmap::operator=(OverlayBitmap&&) noexcept = default;
OverlayBitmap::~OverlayBitmap() = default;
std::int32_t OverlayBitmap::width() const { return state_ ? state_->width : 0; }
std::int32_t OverlayBitmap::height() const { return state_ ? state_->height : 0; }
std::span<std::uint8_t> OverlayBitmap::pixels() {
  return state_ ? std::span<std::uint8_t>(state_->pixels) : std::span<std::uint8_t>();
}

bool register_overlay_class(std::string_view class_name) {
  std::lock_guard lock(g_classes_mutex);
  return g_classes.emplace(class_name).second;
}

common::Result<OverlayWindow> create_overlay_window(std::uint32_t ex_style, std::string_view class_name,
                                                    std::string_view title, std::uint32_t style, WinRect rect) {
  {
    std::lock_guard lock(g_classes_mutex);
    if (g_classes.find(class_name) == g_classes.end()) {
      set_last_error(1407);  // ERROR_CANNOT_FIND_WND_CLASS
      return win32_error(1407);
    }
  }
  WindowHandle hwnd = 0;
  auto st = visit_desktop([&](Visit& v) {
    Window w;
    w.hwnd = v.d.next_handle++;
    w.pid = v.self;
    w.cls = std::string(class_name);
    w.title = std::string(title);
    w.rect = Rect{rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
    w.style = style;
    w.ex_style = ex_style;
    w.visible = false;
    w.overlay = true;
    hwnd = w.hwnd;
    v.d.windows.insert(v.d.windows.begin(), std::move(w));
    raise_window(v.d, hwnd);
    v.log("window_created", json::Object{{"hwnd", json::Value(hwnd)},
                                         {"class", std::string(class_name)},
                                         {"ex_style", json::Value(static_cast<std::uint64_t>(ex_style))},
                                         {"style", json::Value(static_cast<std::uint64_t>(style))}});
  });
  if (!st) return win32_error(kWin32AccessDenied);
  return OverlayWindow(hwnd);
}

bool set_window_display_affinity(WindowHandle hwnd, std::uint32_t affinity) {
  bool ok = false;
  (void)visit_desktop([&](Visit& v) {
    Window* w = find_window(v.d, hwnd);
    if (!w || w->pid != v.self) return;
    w->exclude_capture = affinity == kWdaExcludeFromCapture;
    ok = true;
    v.log("display_affinity", json::Object{{"hwnd", json::Value(hwnd)},
                                           {"affinity", json::Value(static_cast<std::uint64_t>(affinity))}});
  });
  return ok;
}

common::Result<OverlayBitmap> create_overlay_bitmap(std::int32_t width, std::int32_t height) {
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096) return win32_error(kWin32InvalidParameter);
  auto s = std::make_unique<OverlayBitmap::State>();
  s->width = width;
  s->height = height;
  s->pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
  return OverlayBitmap(std::move(s));
}

bool update_layered_window(WindowHandle hwnd, const OverlayBitmap& bitmap, WinPoint position) {
  if (!bitmap.state()) return false;
  bool ok = false;
  (void)visit_desktop([&](Visit& v) {
    Window* w = find_window(v.d, hwnd);
    if (!w || w->pid != v.self) return;
    w->rect = Rect{position.x, position.y, bitmap.width(), bitmap.height()};
    w->frame_w = bitmap.width();
    w->frame_h = bitmap.height();
    w->frame.assign(bitmap.state()->pixels.begin(), bitmap.state()->pixels.end());
    ok = true;
    v.log("layered_update", json::Object{{"hwnd", json::Value(hwnd)},
                                         {"x", json::Value(static_cast<std::int64_t>(position.x))},
                                         {"y", json::Value(static_cast<std::int64_t>(position.y))}});
  });
  return ok;
}

void pump_thread_messages() {}

}  // namespace platform
