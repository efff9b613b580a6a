#include <benchmark/benchmark.h>

#include "desktop/overlay_frame.h"

namespace {

void BM_RenderOverlayFrame(benchmark::State& state) {
  desktop::OverlayPixels pixels;
  const auto effect = static_cast<std::uint8_t>(state.range(0));
  float t = 0.0f;
  for (auto _ : state) {
    desktop::render_overlay_frame(pixels, effect, t);
    benchmark::DoNotOptimize(pixels.data());
    t = t >= 1.0f ? 0.0f : t + 0.2f;
  }
}
BENCHMARK(BM_RenderOverlayFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
