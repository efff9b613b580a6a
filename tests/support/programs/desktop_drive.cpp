// Drives the interactive desktop as a person at the machine would, through
// the project's window, synthetic-input and capture routines (real Win32 on
// Windows, the stand-in desktop of the machine beside the program on Linux).
// Runs its steps in order and stops at the first that fails (exit code 1):
//
//   list                  every visible top-level window, one a line:
//                         "HWND PID CLASS \"TITLE\" X Y W H", then its child
//                         windows indented: "  HWND CLASS \"TEXT\" X Y W H
//                         enabled|disabled"
//   wait TITLE            until a visible top-level window with that exact
//                         title exists (checked every 50 ms, at most 60 s)
//   foreground TITLE      SetForegroundWindow on that window
//   click TITLE TEXT      moves the cursor to the centre of the visible child
//                         with that exact text in window TITLE and clicks the
//                         left button there with one SendInput call; waits
//                         (as `wait`) for the window and for the child to be
//                         enabled
//   click-at X Y          a left click at that screen point (controls whose
//                         text another process cannot read, such as edits)
//   type TEXT             the text as Unicode key events
//   key VK                one virtual key down and up (VK decimal)
//   shot FILE W H         the screen's top-left W x H pixels (BitBlt) as a BMP
//
// Example: desktop_drive wait "Acme Tools Setup" click "Acme Tools Setup" Next
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/window_capture.h"
#include "common/text.h"
#include "desktop/ocr.h"
#include "eventually.h"
#include "platform/pixel_capture.h"
#include "platform/program_arguments.h"
#include "platform/synthetic_input.h"
#include "platform/window.h"

namespace {

using platform::WindowHandle;

std::string describe(WindowHandle h, bool child) {
  auto r = platform::window_rect(h).value_or(platform::WinRect{});
  char where[96];
  std::snprintf(where, sizeof where, " %d %d %d %d", r.left, r.top, r.right - r.left, r.bottom - r.top);
  std::string line = std::to_string(h) + " ";
  if (!child) line += std::to_string(platform::window_process_id(h)) + " ";
  line += platform::window_class_name(h, 256) + " \"" + platform::window_text(h, 512) + "\"" + where;
  if (child) line += (platform::window_style(h) & platform::kWsDisabled) ? " disabled" : " enabled";
  return line;
}

WindowHandle find_top(const std::string& title) {
  for (WindowHandle h : platform::enum_top_windows()) {
    if (platform::is_window_visible(h) && platform::window_text(h, 512) == title) return h;
  }
  return 0;
}

bool list() {
  for (WindowHandle h : platform::enum_top_windows()) {
    if (!platform::is_window_visible(h)) continue;
    std::printf("%s\n", describe(h, false).c_str());
    for (WindowHandle c : platform::enum_child_windows(h)) {
      if (platform::is_window_visible(c)) std::printf("  %s\n", describe(c, true).c_str());
    }
  }
  return true;
}

bool click_at(platform::WinPoint at) {
  if (!platform::set_cursor_pos(at).ok()) return false;
  const platform::InputEvent events[] = {platform::MouseEvent{platform::kMouseLeftDown, 0},
                                         platform::MouseEvent{platform::kMouseLeftUp, 0}};
  auto sent = platform::send_input(events);
  std::printf("clicked at %d %d (%u events)\n", at.x, at.y, sent.inserted);
  return sent.inserted == 2;
}

bool click(const std::string& title, const std::string& text) {
  WindowHandle target = 0;
  bool found = kx_test::eventually([&] {
    WindowHandle top = find_top(title);
    if (!top) return false;
    for (WindowHandle c : platform::enum_child_windows(top)) {
      if (platform::is_window_visible(c) && platform::window_text(c, 512) == text &&
          (platform::window_style(c) & platform::kWsDisabled) == 0) {
        target = c;
        return true;
      }
    }
    return false;
  });
  if (!found) {
    std::fprintf(stderr, "desktop_drive: no enabled \"%s\" in \"%s\"\n", text.c_str(), title.c_str());
    return false;
  }
  auto r = platform::window_rect(target);
  if (!r) return false;
  std::printf("clicking %llu\n", static_cast<unsigned long long>(target));
  return click_at({(r->left + r->right) / 2, (r->top + r->bottom) / 2});
}

bool type(const std::string& text) {
  std::vector<platform::InputEvent> events;
  for (char16_t unit : common::utf8_to_utf16(text)) {
    events.push_back(platform::KeyEvent{0, static_cast<std::uint16_t>(unit), platform::kKeyEventUnicode});
    events.push_back(
        platform::KeyEvent{0, static_cast<std::uint16_t>(unit), platform::kKeyEventUnicode | platform::kKeyEventKeyUp});
  }
  return platform::send_input(events).inserted == events.size();
}

bool key(const std::string& vk_text) {
  auto vk = common::parse_u64(vk_text);
  if (!vk || *vk > 0xFE) return false;
  const auto code = static_cast<std::uint16_t>(*vk);
  const platform::InputEvent events[] = {platform::KeyEvent{code, 0, 0},
                                         platform::KeyEvent{code, 0, platform::kKeyEventKeyUp}};
  return platform::send_input(events).inserted == 2;
}

bool shot(const std::string& file, const std::string& w_text, const std::string& h_text) {
  auto w = common::parse_u64(w_text);
  auto h = common::parse_u64(h_text);
  if (!w || !h || *w == 0 || *h == 0 || *w > 16384 || *h > 16384) return false;
  auto surface = platform::create_capture_surface(static_cast<std::int32_t>(*w), static_cast<std::int32_t>(*h));
  if (!surface.ok() || !platform::copy_from_screen(*surface, 0, 0)) {
    std::fprintf(stderr, "desktop_drive: the screen cannot be copied\n");
    return false;
  }
  capture::CapturedImage image{static_cast<std::uint32_t>(*w), static_cast<std::uint32_t>(*h), {}};
  image.pixels.resize(static_cast<std::size_t>(*w * *h * 4));
  if (platform::read_surface_bits(*surface, image.pixels) != static_cast<std::int32_t>(*h)) return false;
  std::vector<std::uint8_t> bmp = desktop::capture_to_bmp(image);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bmp.data()), static_cast<std::streamsize>(bmp.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a = platform::program_arguments(argc, argv);
  if (a.empty()) {
    std::fputs("usage: desktop_drive STEP... (see the top of desktop_drive.cpp)\n", stderr);
    return 2;
  }
  for (std::size_t i = 0; i < a.size();) {
    const std::string& step = a[i];
    auto need = [&](std::size_t n) { return i + n < a.size(); };
    bool ok = false;
    std::size_t used = 1;
    if (step == "list") {
      ok = list();
    } else if (step == "wait" && need(1)) {
      ok = kx_test::eventually([&] { return find_top(a[i + 1]) != 0; });
      if (!ok) std::fprintf(stderr, "desktop_drive: no window \"%s\"\n", a[i + 1].c_str());
      used = 2;
    } else if (step == "foreground" && need(1)) {
      WindowHandle h = find_top(a[i + 1]);
      ok = h != 0 && platform::set_foreground_window(h);
      used = 2;
    } else if (step == "click" && need(2)) {
      ok = click(a[i + 1], a[i + 2]);
      used = 3;
    } else if (step == "click-at" && need(2)) {
      auto x = common::parse_i32(a[i + 1]);
      auto y = common::parse_i32(a[i + 2]);
      ok = x && y && click_at({*x, *y});
      used = 3;
    } else if (step == "type" && need(1)) {
      ok = type(a[i + 1]);
      used = 2;
    } else if (step == "key" && need(1)) {
      ok = key(a[i + 1]);
      used = 2;
    } else if (step == "shot" && need(3)) {
      ok = shot(a[i + 1], a[i + 2], a[i + 3]);
      used = 4;
    } else {
      std::fprintf(stderr, "desktop_drive: bad step \"%s\"\n", step.c_str());
      return 2;
    }
    std::fflush(stdout);
    if (!ok) {
      std::fprintf(stderr, "desktop_drive: step \"%s\" failed\n", step.c_str());
      return 1;
    }
    i += used;
  }
  return 0;
}
