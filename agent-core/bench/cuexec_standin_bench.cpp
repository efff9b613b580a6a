// observe through execute_cu_op on the stand-in desktop: a window of 500
// elements shown for a process in the installer's job, cached context, delta
// on. Beside it the desktop's own observation and list text of the same
// window, so that the executor's share is the difference.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "agent-core/cu_execute.h"
#include "agent-core/installer_scope.h"
#include "cuexec/desktop_port.h"
#include "cuexec_fake_desktop.h"
#include "desktop/desktop_context.h"
#include "desktop/observation.h"
#include "platform/desktop_testing.h"

namespace agent_core {
namespace {

namespace dt = platform::desktop_testing;

std::string scene_of_500() {
  std::string elements;
  for (int i = 0; i < 500; ++i) {
    if (i != 0) elements += ",";
    const std::string name = i % 4 == 0 ? "Option" : "Item " + std::to_string(i);
    elements += R"({"type":")" + std::string(i % 3 == 0 ? "checkbox" : "button") + R"(","name":")" + name +
                R"(","rect":[)" + std::to_string((i % 40) * 40) + "," + std::to_string((i / 40) * 40) +
                R"(,36,36],"patterns":["invoke"]})";
  }
  return R"({"image":"C:\\Temp\\Setup.exe","windows":[{"id":"main","title":"Big Setup","rect":[0,0,1600,1000],)"
         R"("foreground":true,"elements":[)" +
         elements + "]}]}";
}

struct StandIn {
  CuOp observe = CuObserve{CuTarget{"Big Setup"}};
  desktop::WindowHandle window = 0;
  std::filesystem::path machine;

  StandIn() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kx-cuexec-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    machine = tmpl;
    dt::set_desktop_dir(machine / "desktop");
    (void)dt::reset_desktop();
    testing_support::FakeInstaller& installer = testing_support::FakeInstaller::get();
    platform::exchange_installer_job(installer.job.get());
    platform::set_env(kScopeRootPidVar, std::to_string(installer.pid));
    platform::set_env(kScopeRootCreatedVar, std::to_string(installer.created));
    auto shown = dt::show_scene(installer.pid, "C:\\Temp\\Setup.exe", scene_of_500());
    if (!shown.ok() || shown->empty()) std::abort();
    window = shown->front();
    set_desktop_port_for_testing(nullptr);
    CuResult first = execute_cu_op("warm-up", observe, std::nullopt);
    if (first.status != CuStatus::Ok) std::abort();
  }
  ~StandIn() {
    std::error_code ec;
    std::filesystem::remove_all(machine, ec);
  }
};

StandIn& stand_in() {
  static StandIn s;
  return s;
}

void BM_StandInObserveThroughExecutor(benchmark::State& state) {
  StandIn& s = stand_in();
  set_desktop_port_for_testing(nullptr);
  for (auto _ : state) {
    CuResult r = execute_cu_op("bench", s.observe, std::nullopt);
    benchmark::DoNotOptimize(r.wire.data());
  }
}
BENCHMARK(BM_StandInObserveThroughExecutor)->Unit(benchmark::kMillisecond);

void BM_StandInObserveDesktopOnly(benchmark::State& state) {
  StandIn& s = stand_in();
  auto context = desktop::open_desktop_context(s.window);
  if (!context.ok()) {
    state.SkipWithError(context.error().text.c_str());
    return;
  }
  (void)desktop::observe_window(*context);
  for (auto _ : state) {
    auto observed = desktop::observe_window(*context);
    benchmark::DoNotOptimize(observed.ok());
  }
}
BENCHMARK(BM_StandInObserveDesktopOnly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace agent_core
