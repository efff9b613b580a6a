// A synthetic installer window of n elements for the benchmarks: a grid of
// controls in which a tenth lie off the window, a quarter are second-source
// copies (Win32 controls over UI Automation elements of the same place), and
// names repeat often enough that many lines carry a position code.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "desktop/ui_element.h"

namespace desktop::bench {

struct BenchWindow {
  ScreenRect rect;
  std::vector<UiElement> tree;      // as the tree walk returns them
  std::vector<UiElement> controls;  // Win32 child controls, all duplicates
};

inline BenchWindow make_bench_window(std::size_t n) {
  static const char* const kRoles[] = {"button", "edit", "text", "listitem", "checkbox", "hyperlink"};
  BenchWindow w;
  w.rect = ScreenRect{0, 0, 1920, 1080};
  const std::size_t off_screen = n / 10;
  const std::size_t duplicates = n / 4;
  const std::size_t on_screen = n - off_screen - duplicates;
  const std::size_t columns = 96;  // 20-pixel cells across 1920 pixels
  for (std::size_t i = 0; i < on_screen + off_screen; ++i) {
    UiElement e;
    e.role = kRoles[i % 6];
    e.name = (i % 7 == 0) ? "Item" : "Item " + std::to_string(i);
    e.source = "uia";
    e.actionable = e.role != "text";
    if (i < on_screen) {
      e.rect = ScreenRect{static_cast<std::int32_t>((i % columns) * 20),
                          static_cast<std::int32_t>((i / columns) * 14), 18, 12};
    } else {
      e.rect = ScreenRect{3000 + static_cast<std::int32_t>(i), 3000, 18, 12};  // beyond the window
    }
    w.tree.push_back(std::move(e));
  }
  for (std::size_t k = 0; k < duplicates; ++k) {
    const UiElement& over = w.tree[(k * 2) % on_screen];
    w.controls.push_back(UiElement{over.name, "button", "win32", over.rect, true, std::nullopt});
  }
  return w;
}

}  // namespace desktop::bench
