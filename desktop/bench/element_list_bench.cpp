// The observation's own work on a prepared window, without any platform call:
// clipping, the overlap test of the second source, numbering against the
// previous observation, and the element list text.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_window.h"
#include "desktop/element_list.h"
#include "desktop/observation.h"

namespace desktop {
namespace {

// One observation of a context that has seen the window before (the usual
// case: ids are looked up, few are issued).
void BM_ObservationOwnWork(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const bench::BenchWindow window = bench::make_bench_window(n);
  DesktopContext context;
  context.window_rect = window.rect;
  {
    auto tree = window.tree;
    std::vector<UiElement> list = clip_elements(window.rect, std::move(tree));
    (void)number_elements(context, std::move(list));
  }
  std::size_t lines = 0;
  for (auto _ : state) {
    std::vector<UiElement> list = clip_elements(window.rect, window.tree);
    DuplicateFilter filter(list);
    filter.append_unless_duplicate(clip_elements(window.rect, window.controls));
    Observation o = number_elements(context, std::move(list));
    std::string text = render_element_lines(context.entries, context.window_rect);
    benchmark::DoNotOptimize(o);
    benchmark::DoNotOptimize(text);
    lines = context.entries.size();
  }
  state.counters["listed"] = static_cast<double>(lines);
  state.SetComplexityN(static_cast<benchmark::IterationCount>(n));
}
BENCHMARK(BM_ObservationOwnWork)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
}  // namespace desktop

BENCHMARK_MAIN();
