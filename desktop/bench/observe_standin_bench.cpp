// Observe plus render of one window on the stand-in desktop, and the stand-in
// calls alone, so that the observation's own cost can be told apart.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>

#include "desktop/desktop_context.h"
#include "desktop/element_tree.h"
#include "desktop/observation.h"
#include "platform/desktop_testing.h"
#include "platform/uia.h"
#include "platform/window.h"

namespace desktop {
namespace {

namespace dt = platform::desktop_testing;

std::uint32_t this_process_id() {
  return static_cast<std::uint32_t>(std::stoul(std::filesystem::read_symlink("/proc/self").string()));
}

// n elements: a tenth off-screen, a quarter Win32 controls over UI Automation
// elements (duplicates), the rest UI Automation elements in a grid; every
// seventh name repeats.
std::string scene_of(std::size_t n) {
  static const char* const kTypes[] = {"button", "edit", "text", "listitem", "checkbox", "hyperlink"};
  const std::size_t off_screen = n / 10;
  const std::size_t duplicates = n / 4;
  const std::size_t uia = n - duplicates;
  std::string elements;
  std::string controls;
  auto rect_of = [](std::size_t i) {
    return "[" + std::to_string((i % 96) * 20) + ", " + std::to_string((i / 96) * 14 + 30) + ", 18, 12]";
  };
  for (std::size_t i = 0; i < uia; ++i) {
    if (!elements.empty()) elements += ",\n";
    const std::string name = (i % 7 == 0) ? "Item" : "Item " + std::to_string(i);
    elements += R"({"type": ")" + std::string(kTypes[i % 6]) + R"(", "name": ")" + name + R"(", "rect": )" +
                rect_of(i) + (i >= uia - off_screen ? R"(, "offscreen": true})" : "}");
  }
  for (std::size_t k = 0; k < duplicates; ++k) {
    if (!controls.empty()) controls += ",\n";
    controls += R"({"class": "Button", "text": "Dup )" + std::to_string(k) + R"(", "rect": )" +
                rect_of((k * 2) % (uia - off_screen)) + "}";
  }
  return R"({"windows": [{"id": "main", "title": "Bench", "rect": [0, 0, 1920, 1080], "elements": [)" + elements +
         R"(], "controls": [)" + controls + "]}]}";
}

class StandIn {
 public:
  explicit StandIn(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    state.SetComplexityN(static_cast<benchmark::IterationCount>(n));
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("kx-desktop-bench-" + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    dt::set_desktop_dir(dir_);
    (void)dt::reset_desktop();
    (void)dt::set_ocr_mode(dt::OcrMode::NoLanguage);
    auto shown = dt::show_scene(this_process_id(), "C:\\Temp\\Setup.exe", scene_of(n));
    if (shown.ok() && !shown->empty()) hwnd_ = shown->front();
  }
  ~StandIn() {
    dt::set_desktop_dir({});
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  platform::WindowHandle hwnd() const { return hwnd_; }

  // A context on the bench window; nothing (and the benchmark skipped) when
  // it cannot be opened.
  std::optional<DesktopContext> open_context(benchmark::State& state) const {
    auto context = open_desktop_context(hwnd_);
    if (!context.ok()) {
      state.SkipWithError(context.error().text.c_str());
      return std::nullopt;
    }
    return std::move(*context);
  }

 private:
  std::filesystem::path dir_;
  platform::WindowHandle hwnd_ = 0;
};

void BM_ObserveRenderOnStandIn(benchmark::State& state) {
  StandIn standin(state);
  auto context = standin.open_context(state);
  if (!context) return;
  (void)observe_window(*context);
  for (auto _ : state) {
    auto o = observe_window(*context);
    std::string text = render_observation(*context);
    benchmark::DoNotOptimize(o);
    benchmark::DoNotOptimize(text);
  }
  state.counters["listed"] = static_cast<double>(context->entries.size());
}
BENCHMARK(BM_ObserveRenderOnStandIn)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond)->Complexity();

// The same platform calls without the observation's own work.
void BM_StandInCallsOnly(benchmark::State& state) {
  StandIn standin(state);
  auto context = standin.open_context(state);
  if (!context) return;
  for (auto _ : state) {
    auto walk = walk_element_tree(context->automation, context->root);
    std::vector<UiElement> controls;
    for (auto child : platform::enum_child_windows(standin.hwnd())) collect_child_controls(child, controls);
    std::vector<platform::WindowHandle> popups;
    for (auto top : platform::enum_top_windows()) collect_popup_windows(top, standin.hwnd(), 0, popups);
    benchmark::DoNotOptimize(platform::uia_current_native_window_handle(context->root));
    benchmark::DoNotOptimize(platform::is_iconic(standin.hwnd()));
    benchmark::DoNotOptimize(walk);
    benchmark::DoNotOptimize(controls);
  }
}
BENCHMARK(BM_StandInCallsOnly)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
}  // namespace desktop
