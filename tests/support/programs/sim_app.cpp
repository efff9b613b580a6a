// A simulated interactive application (see tests/support/include/sim_app.h):
// shows its scene on the stand-in desktop and lives until an effect of the
// scene ends it, or until it is killed.
#include <unistd.h>

#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/json.h"
#include "platform/desktop_testing.h"
#include "platform/paths.h"

namespace {

namespace dt = platform::desktop_testing;
namespace json = common::json;

volatile std::sig_atomic_t g_stop = 0;
void on_term(int) { g_stop = 1; }

bool read_file(const std::filesystem::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

// The payload after the executable's bytes, when there is one.
bool read_payload(std::string& scene, std::string& machine) {
  std::string self;
  if (!read_file(platform::executable_path(), self) || self.size() < 16) return false;
  if (self.compare(self.size() - 8, 8, "KXSCENE1") != 0) return false;
  std::uint64_t n = 0;
  for (int i = 0; i < 8; ++i) n |= static_cast<std::uint64_t>(static_cast<unsigned char>(self[self.size() - 16 + i])) << (8 * i);
  if (n > self.size() - 16) return false;
  auto v = json::parse(std::string_view(self).substr(self.size() - 16 - n, n));
  if (!v || !v->find("scene")) return false;
  scene = json::write(*v->find("scene"));
  if (const json::Value* m = v->find("machine"); m && m->as_string()) machine = *m->as_string();
  return true;
}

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
    if (!read_file(scene_path, scene)) {
      std::fprintf(stderr, "sim_app: cannot read %s\n", scene_path.c_str());
      return 2;
    }
  } else if (!read_payload(scene, machine)) {
    std::fprintf(stderr, "sim_app: no scene (give a scene file, or carry one)\n");
    return 2;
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
