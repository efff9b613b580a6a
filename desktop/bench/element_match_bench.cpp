#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "desktop/desktop_context.h"
#include "desktop/element_match.h"
#include "desktop/lookup.h"
#include "desktop/lower_case.h"

namespace {

// 5,000 names of 40 characters: a few words of mixed case, some with letters
// beyond ASCII, as an installer's long list views show them.
std::vector<std::string> element_names(std::size_t count) {
  static const char* kWords[] = {"Install", "Component", "Runtime", "Library", "Update", "Service",
                                 "Feature", "Option",    "Module",  "Driver",  "K\xC3\xA4ufer", "Stra\xC3\x9F" "e"};
  std::mt19937 rng(7);
  std::vector<std::string> names;
  names.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string name;
    while (name.size() < 40) {
      if (!name.empty()) name += ' ';
      name += kWords[rng() % std::size(kWords)];
    }
    names.push_back(name.substr(0, 40));
  }
  return names;
}

void BM_MatchScore(benchmark::State& state) {
  std::vector<std::string> names = element_names(5000);
  std::vector<std::string> lowered;
  for (const auto& n : names) lowered.push_back(desktop::unicode_lower(n));
  const std::string query = "install runtime library";
  for (auto _ : state) {
    float total = 0;
    for (const auto& n : lowered) total += desktop::match_score(query, n, true);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}
BENCHMARK(BM_MatchScore)->Unit(benchmark::kMillisecond);

void BM_ClosestMatchHint(benchmark::State& state) {
  std::vector<std::string> names = element_names(5000);
  // A context without a live window: the label reads as empty, the rest is
  // the hint's own work over the 5,000 entries.
  desktop::DesktopContext context;
  for (std::size_t i = 0; i < names.size(); ++i) {
    desktop::ElementEntry entry;
    entry.id = static_cast<std::uint32_t>(i + 1);
    entry.element.name = names[i];
    entry.element.role = "listitem";
    entry.element.actionable = i % 3 != 0;
    context.entries.push_back(std::move(entry));
  }
  for (auto _ : state) {
    std::string hint = desktop::closest_match_hint(context, "Install Runtime Librar");
    benchmark::DoNotOptimize(hint);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}
BENCHMARK(BM_ClosestMatchHint)->Unit(benchmark::kMillisecond);

}  // namespace
