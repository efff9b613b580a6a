#include "elev-helper/helper_main.h"

#include <atomic>
#include <cstdint>
#include <exception>

#include "main/console_line.h"
#include "elev-helper/broker_launch.h"
#include "elev-helper/request_handler.h"
#include "elev-helper/runtime.h"
#include "elev-helper/service_host.h"
#include "platform/console_stop.h"
#include "platform/memory.h"
#include "platform/open_files.h"
#include "platform/paths.h"
#include "platform/service.h"

namespace elev {

namespace {

std::string path_utf8(const std::filesystem::path& p) {
  std::u8string u8 = p.u8string();
  return std::string(u8.begin(), u8.end());
}

common::Status install(std::optional<std::string_view> key_arg) {
  std::optional<std::string> launch_argument;
  if (key_arg && key_arg->size() >= kMinKeyArgumentBytes) launch_argument = std::string(*key_arg);
  std::filesystem::path program = platform::executable_path();
  platform::ServiceSpec spec{std::string(kServiceName),
                             std::string(kServiceDisplayName),
                             std::string(kServiceDescription),
                             service_command_line(path_utf8(program), launch_argument),
                             program,
                             {}};
  if (launch_argument) spec.launch_arguments.push_back(*launch_argument);
  // Made by the service's installer, before another account can take the
  // name; a launch takes it back all the same.
  if (auto folder = prepare_diagnostics_folder(); !folder) return std::move(folder).error();
  if (auto st = platform::install_service(spec); !st) return st;
  write_line(stdout, "installed service '" + std::string(kServiceName) + "' (start: sc start " +
                         std::string(kServiceName) + ")");
  return common::ok_status();
}

common::Status uninstall() {
  if (auto st = platform::uninstall_service(kServiceName); !st) return st;
  write_line(stdout, "uninstalled service '" + std::string(kServiceName) + "'");
  return common::ok_status();
}

// Serves until the server fails, or until asked to stop (Ctrl+C, SIGTERM),
// and then finishes in order as the service does.
common::Status console(std::optional<std::string_view> key_arg) {
  std::string key_hex = resolve_cloud_public_key(key_arg);
  static std::atomic<std::uint8_t> stop_requested{0};
  if (auto st = platform::catch_console_stop(stop_requested); !st) return st;
  auto runtime = Runtime::build();
  if (!runtime) return std::move(runtime).error();
  PipeServerConfig config{make_elev_request_handler, (*runtime)->serving(), (*runtime)->verbs()};
  return (*runtime)->block_on(run_until_stopped(std::move(key_hex), std::move(config), stop_requested));
}

}  // namespace

common::Result<int> helper_main(const std::vector<std::string>& args) {
  std::optional<std::string_view> second;
  if (args.size() > 1) second = args[1];
  // Every idle client holds a file of the server's: run out as late as the
  // system allows.
  platform::raise_open_file_limit();
  // Requests free their buffers at once; the next ones reuse them.
  platform::keep_free_memory_for_reuse();
  try {
    common::Status done = common::ok_status();
    if (!args.empty() && args[0] == "install") {
      done = install(second);
    } else if (!args.empty() && args[0] == "uninstall") {
      done = uninstall();
    } else if (!args.empty() && args[0] == "console") {
      done = console(second);
    } else {
      // The service has said why it failed; the process ends as its stop.
      auto stop_code = platform::run_service_dispatcher(kServiceName, service_main);
      if (!stop_code) return std::move(stop_code).error();
      return *stop_code == platform::kNoError ? 0 : 1;
    }
    if (!done) return std::move(done).error();
    return 0;
  } catch (const std::exception& e) {
    return common::make_error(e.what());
  }
}

}  // namespace elev
