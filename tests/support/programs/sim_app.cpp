// A simulated interactive application (see tests/support/include/sim_app.h):
// shows its scene on the stand-in desktop and lives until an effect of the
// scene ends it, or until it is killed.
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "common/json.h"
#include "platform/desktop_testing.h"
#include "platform/paths.h"
#include "sim_payload.h"

namespace {

namespace dt = platform::desktop_testing;

volatile std::sig_atomic_t g_stop = 0;
void on_term(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv) {
  std::string scene, machine, scene_path;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--machine") == 0 && i + 1 < argc) {
      machine = argv[++i];
    } else {
      scene_path = argv[i];
    }
  }
  if (!scene_path.empty()) {
    if (!kx_test::sim_payload::read_file(scene_path, scene)) {
      std::fprintf(stderr, "sim_app: cannot read %s\n", scene_path.c_str());
      return 2;
    }
  } else {
    kx_test::sim_payload::Payload carried;
    if (!kx_test::sim_payload::read_own_payload(carried)) {
      std::fprintf(stderr, "sim_app: no scene (give a scene file, or carry one)\n");
      return 2;
    }
    scene = std::move(carried.scene);
    if (!carried.machine.empty()) machine = std::move(carried.machine);
  }
  if (!machine.empty()) dt::set_desktop_dir(std::filesystem::path(machine) / "desktop");

  std::signal(SIGTERM, on_term);
  std::signal(SIGINT, on_term);
  auto pid = static_cast<std::uint32_t>(::getpid());
  auto shown = dt::show_scene(pid, platform::executable_path().string(), scene);
  if (!shown) {
    std::fprintf(stderr, "sim_app: %s\n", common::chain_text(shown.error()).c_str());
    return 2;
  }
  std::printf("shown");
  for (auto h : *shown) std::printf(" %llu", static_cast<unsigned long long>(h));
  std::printf("\n");
  std::fflush(stdout);

  // Each look at the desktop also runs the scene's effects that are due. An
  // application taken off the desktop ends as if it had been told to.
  while (!g_stop) {
    auto code = dt::requested_exit(pid);
    if (!code.ok()) return 143;
    if (code->has_value()) {
      (void)dt::forget_app(pid);
      return **code;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  (void)dt::forget_app(pid);
  return 143;
}
