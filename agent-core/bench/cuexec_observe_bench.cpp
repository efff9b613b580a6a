// observe through execute_cu_op on a window of 500 elements, cached context,
// delta on: the executor's own cost (scope gate, cache, numbering of the
// scripted desktop's elements, DELTA text, fence), without a real desktop's.
#include <benchmark/benchmark.h>

#include "cuexec_fake_desktop.h"

namespace agent_core {
namespace {

using testing_support::element;
using testing_support::FakeDesktop;
using testing_support::FakeInstaller;

struct Setup {
  FakeDesktop desk;
  CuOp observe = CuObserve{CuTarget{"setup"}};

  Setup() {
    FakeInstaller& installer = FakeInstaller::get();
    platform::exchange_installer_job(installer.job.get());
    platform::set_env(kScopeRootPidVar, std::to_string(installer.pid));
    platform::set_env(kScopeRootCreatedVar, std::to_string(installer.created));
    auto& w = desk.add_window(1, "Product Setup", "setup.exe", {0, 0, 1600, 1000});
    // A quarter of the names repeat, so position codes are at work too.
    for (int i = 0; i < 500; ++i) {
      const std::string name = i % 4 == 0 ? "Option" : "Item " + std::to_string(i);
      w.elements.push_back(element(name, i % 3 == 0 ? "checkbox" : "button",
                                   {(i % 40) * 40, (i / 40) * 40, 36, 36}));
    }
    set_desktop_port_for_testing(&desk);
    (void)execute_cu_op("warm-up", observe, std::nullopt);
  }
};

// Each benchmark installs its own desktop: the stand-in's runs in the same
// program.
Setup& setup() {
  static Setup s;
  set_desktop_port_for_testing(&s.desk);
  return s;
}

void BM_ObserveCachedDeltaUnchanged(benchmark::State& state) {
  Setup& s = setup();
  for (auto _ : state) {
    CuResult r = execute_cu_op("bench", s.observe, std::nullopt);
    benchmark::DoNotOptimize(r.wire.data());
  }
}
BENCHMARK(BM_ObserveCachedDeltaUnchanged)->Unit(benchmark::kMicrosecond);

void BM_ObserveCachedDeltaTenChanged(benchmark::State& state) {
  Setup& s = setup();
  auto& elements = s.desk.windows[1].elements;
  int round = 0;
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i) elements[i * 7 + 1].name = "Changed " + std::to_string(round) + "-" + std::to_string(i);
    ++round;
    CuResult r = execute_cu_op("bench", s.observe, std::nullopt);
    benchmark::DoNotOptimize(r.wire.data());
  }
}
BENCHMARK(BM_ObserveCachedDeltaTenChanged)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace agent_core
