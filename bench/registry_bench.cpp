// A registry change of an applied request on the stand-in's hive, which here
// holds a few hundred other values as a managed machine's would. The change
// makes several registry calls; the hive file is parsed only when another
// process changed it, so a change costs its flushes, not repeated parsing.
#include <benchmark/benchmark.h>

#include <string>

#include "actions/registry.h"
#include "actions/registry_values.h"
#include "reg_sandbox.h"

namespace {

constexpr int kOtherValues = 300;

// One hive for every run of these benchmarks, filled once; a static, so its
// folder is removed at the program's exit.
kx_test::RegSandbox& filled_hive() {
  static kx_test::RegSandbox sandbox;
  [[maybe_unused]] static const bool filled = [] {
    for (int i = 0; i < kOtherValues; ++i) {
      (void)actions::write_registry_value({"SOFTWARE\\Kx\\Filler", "Value" + std::to_string(i)},
                                          actions::registry_sz(std::string(512, 'f')));
    }
    return true;
  }();
  return sandbox;
}

void BM_ReadRegistryValue(benchmark::State& state) {
  filled_hive();
  const actions::RegistryTarget target{"SOFTWARE\\Kx\\Filler", "Value7"};
  for (auto _ : state) benchmark::DoNotOptimize(actions::read_registry_value(target));
}

// Snapshot, write (two flushes), read back.
void BM_ApplyRegistryChange(benchmark::State& state) {
  filled_hive();
  const actions::RegistryTarget target{"SOFTWARE\\Kx\\Bench", "Changed"};
  std::uint32_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(actions::apply_registry_change(target, actions::registry_dword(++n)));
}

BENCHMARK(BM_ReadRegistryValue);
BENCHMARK(BM_ApplyRegistryChange)->UseRealTime();

}  // namespace
