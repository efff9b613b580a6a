// Stand-in for synthetic keyboard and mouse input, routed on the desktop world.
#include "platform/synthetic_input.h"

#include <algorithm>
#include <cstdlib>

#include "platform/hresult.h"
#include "standin/desktop/input_routing.h"
#include "standin/desktop/world.h"

namespace platform {

using namespace standin_desktop;
namespace json = common::json;

SendInputResult send_input(std::span<const InputEvent> events) {
  SendInputResult out;
  auto st = visit_desktop([&](Visit& v) {
    // Input blocked by another process does not reach the desktop.
    if (v.d.test_block || (v.d.block_pid != 0 && v.d.block_pid != v.self)) {
      v.log("input_refused", json::Object{{"count", json::Value(static_cast<std::uint64_t>(events.size()))}});
      out = {0, kWin32AccessDenied};
      return;
    }
    for (const InputEvent& e : events) {
      if (const auto* m = std::get_if<MouseEvent>(&e)) {
        route_mouse(v, *m);
      } else {
        route_key(v, std::get<KeyEvent>(e));
      }
    }
    out = {static_cast<std::uint32_t>(events.size()), 0};
  });
  if (!st) out = {0, kWin32AccessDenied};
  set_last_error(out.last_error);
  return out;
}

common::Status set_cursor_pos(WinPoint p) {
  auto st = visit_desktop([&](Visit& v) {
    // The cursor stays on the monitors: a point beside them goes to the
    // nearest point of the nearest monitor.
    std::int64_t best = -1;
    std::int32_t bx = p.x, by = p.y;
    for (const Rect& m : v.d.monitors) {
      std::int32_t cx = std::clamp(p.x, m.x, m.x + std::max(m.w, 1) - 1);
      std::int32_t cy = std::clamp(p.y, m.y, m.y + std::max(m.h, 1) - 1);
      std::int64_t dist = std::abs(static_cast<std::int64_t>(cx) - p.x) + std::abs(static_cast<std::int64_t>(cy) - p.y);
      if (best < 0 || dist < best) {
        best = dist;
        bx = cx;
        by = cy;
      }
    }
    v.d.cursor_x = bx;
    v.d.cursor_y = by;
    v.log("cursor", json::Object{{"x", json::Value(static_cast<std::int64_t>(bx))},
                                 {"y", json::Value(static_cast<std::int64_t>(by))},
                                 {"requested_x", json::Value(static_cast<std::int64_t>(p.x))},
                                 {"requested_y", json::Value(static_cast<std::int64_t>(p.y))}});
  });
  if (!st) {
    set_last_error(kWin32AccessDenied);
    return win32_error(kWin32AccessDenied);
  }
  return common::ok_status();
}

common::Result<WinPoint> get_cursor_pos() {
  WinPoint p;
  auto st = visit_desktop([&](Visit& v) { p = {v.d.cursor_x, v.d.cursor_y}; });
  if (!st) {
    set_last_error(kWin32AccessDenied);
    return win32_error(kWin32AccessDenied);
  }
  return p;
}

bool block_input(bool block) {
  bool ok = false;
  auto st = visit_desktop([&](Visit& v) {
    ++v.d.block_calls;
    if (block) {
      ok = v.d.block_pid == 0 || v.d.block_pid == v.self;
      if (ok) v.d.block_pid = v.self;
    } else {
      ok = v.d.block_pid == v.self;
      if (ok) v.d.block_pid = 0;
    }
    v.log("block_input", json::Object{{"block", block}, {"ok", ok}});
  });
  if (!st || !ok) set_last_error(kWin32AccessDenied);
  return st.ok() && ok;
}

std::int16_t get_async_key_state(std::int32_t vk) {
  bool down = false;
  (void)visit_desktop([&](Visit& v) { down = key_down(v.d, vk); });
  return down ? static_cast<std::int16_t>(-32768) : 0;
}

}  // namespace platform
