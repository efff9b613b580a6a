// Stand-in for the Service Control Manager: a service table in <machine>/services.
// It answers with the Win32 error codes and texts of the real manager so that
// callers see the same failures.
#include "platform/service.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "common/json.h"
#include "platform/os_error.h"
#include "platform/paths.h"

namespace platform {

namespace fs = std::filesystem;
namespace json = common::json;

namespace {

constexpr const char* kWinapiText = "IO error in winapi call";

common::Error winapi_error(common::Error cause) { return common::wrap_error(kWinapiText, std::move(cause)); }
common::Error winapi_errno() { return winapi_error(last_os_error()); }
common::Error scm_error(int code, std::string_view message) {
  return winapi_error(common::make_error(std::string(message) + " (os error " + std::to_string(code) + ")"));
}
common::Error service_missing() {
  return scm_error(1060, "The specified service does not exist as an installed service.");
}
common::Error not_started_as_service() {
  return scm_error(1063, "The service process could not connect to the service controller.");
}

// OpenSCManagerW: the table's folder.
common::Result<fs::path> open_manager() {
  fs::path dir = machine_dir() / "services";
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return winapi_errno();
  return dir;
}

common::Status check_name(std::string_view name) {
  if (name.empty() || name.find_first_of("/\\") != std::string_view::npos || name[0] == '.')
    return scm_error(123, "The filename, directory name, or volume label syntax is incorrect.");
  return common::ok_status();
}

fs::path table_file(const fs::path& dir, std::string_view name) { return dir / (std::string(name) + ".json"); }
fs::path status_file(const fs::path& dir, std::string_view name) { return dir / (std::string(name) + ".status.json"); }

std::optional<json::Value> read_json(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  auto value = json::parse(text.str());
  if (!value || value->as_object() == nullptr) return std::nullopt;
  return std::move(value).value();
}

std::string string_member(const json::Value& v, std::string_view key) {
  const json::Value* m = v.find(key);
  return m != nullptr && m->as_string() != nullptr ? *m->as_string() : std::string();
}

// Replaces the file whole, so a reader never sees half a status.
common::Status write_file_atomically(const fs::path& path, const std::string& text) {
  fs::path tmp = path;
  tmp += ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) return winapi_errno();
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) return winapi_errno();
  return common::ok_status();
}

const char* state_name(ServiceState s) {
  switch (s) {
    case ServiceState::Stopped: return "stopped";
    case ServiceState::StartPending: return "start_pending";
    case ServiceState::StopPending: return "stop_pending";
    case ServiceState::Running: return "running";
  }
  return "unknown";
}

// A process that the service's status names and that still runs the
// service's program (so a recycled process id is never signalled).
std::optional<pid_t> live_service_process(const fs::path& dir, std::string_view name, const fs::path& binary) {
  auto status = read_json(status_file(dir, name));
  if (!status || string_member(*status, "state") == "stopped") return std::nullopt;
  const json::Value* pid = status->find("pid");
  if (pid == nullptr || !pid->as_i64() || *pid->as_i64() <= 0) return std::nullopt;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/" + std::to_string(*pid->as_i64()) + "/exe", ec);
  if (ec || exe != binary) return std::nullopt;
  return static_cast<pid_t>(*pid->as_i64());
}

// The dispatcher of this process.
struct Dispatch {
  std::mutex mu;
  fs::path dir;
  std::string name;
  ServiceControlHandler handler;
  std::vector<std::uint32_t> pending;  // controls that came before the handler
  std::uint32_t stop_exit_code = kNoError;  // as the service reported its stop
};
Dispatch* g_dispatch = nullptr;

void deliver_control(std::uint32_t control) {
  std::lock_guard lock(g_dispatch->mu);
  if (g_dispatch->handler) {
    g_dispatch->handler(control);
  } else {
    g_dispatch->pending.push_back(control);
  }
}

common::Status write_status(const fs::path& dir, std::string_view name, const ServiceStatus& s) {
  json::Object o;
  o["state"] = state_name(s.state);
  o["controls_accepted"] = std::uint64_t{s.controls_accepted};
  o["win32_exit_code"] = std::uint64_t{s.win32_exit_code};
  o["service_exit_code"] = std::uint64_t{s.service_exit_code};
  o["checkpoint"] = std::uint64_t{s.checkpoint};
  o["wait_hint_ms"] = std::uint64_t{s.wait_hint_ms};
  o["pid"] = std::int64_t{::getpid()};
  return write_file_atomically(status_file(dir, name), json::write(json::Value(std::move(o))));
}

}  // namespace

common::Status install_service(const ServiceSpec& spec) {
  auto dir = open_manager();
  if (!dir) return std::move(dir).error();
  if (auto st = check_name(spec.name); !st) return st;
  json::Array args;
  for (const auto& a : spec.launch_arguments) args.emplace_back(a);
  json::Object o;
  o["name"] = spec.name;
  o["display_name"] = spec.display_name;
  o["description"] = spec.description;
  o["service_type"] = "own_process";
  o["start_type"] = "auto";
  o["error_control"] = "normal";
  o["account"] = "LocalSystem";
  o["command_line"] = spec.command_line;
  o["binary_path"] = spec.binary_path.string();
  o["launch_arguments"] = std::move(args);
  std::string text = json::write(json::Value(std::move(o)));

  fs::path path = table_file(*dir, spec.name);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return scm_error(1073, "The specified service already exists.");
    return winapi_errno();
  }
  bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!written) return winapi_errno();
  return common::ok_status();
}

common::Status uninstall_service(std::string_view name) {
  auto dir = open_manager();
  if (!dir) return std::move(dir).error();
  if (auto st = check_name(name); !st) return st;
  auto table = read_json(table_file(*dir, name));
  if (!table) return service_missing();
  // The stop request: its outcome does not matter, nor is the stop awaited.
  if (auto pid = live_service_process(*dir, name, string_member(*table, "binary_path"))) ::kill(*pid, SIGTERM);
  if (::unlink(table_file(*dir, name).c_str()) != 0) return winapi_errno();
  return common::ok_status();
}

common::Result<std::uint32_t> run_service_dispatcher(std::string_view name, ServiceMain main) {
  auto dir = open_manager();
  if (!dir) return std::move(dir).error();
  if (!check_name(name)) return not_started_as_service();
  auto table = read_json(table_file(*dir, name));
  fs::path binary = table ? fs::path(string_member(*table, "binary_path")) : fs::path();
  if (!table || binary != executable_path()) return not_started_as_service();
  if (live_service_process(*dir, name, binary)) return scm_error(1056, "An instance of the service is already running.");
  std::vector<std::string> args;
  if (const json::Value* a = table->find("launch_arguments"); a != nullptr && a->as_array() != nullptr) {
    for (const auto& v : *a->as_array())
      if (v.as_string() != nullptr) args.push_back(*v.as_string());
  }

  // A service's standard error is normally not attached; its writes must be
  // dropped, not end the process as a write to a closed pipe would.
  ::signal(SIGPIPE, SIG_IGN);

  // Controls arrive as signals and are handed to the handler on this thread,
  // as the manager calls the handler on the dispatcher's thread. The service's
  // threads inherit the blocked mask, so only sigwait here sees them.
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGUSR2);  // the service's main has returned
  pthread_sigmask(SIG_BLOCK, &set, &old);

  Dispatch dispatch;
  dispatch.dir = *dir;
  dispatch.name = std::string(name);
  g_dispatch = &dispatch;
  (void)write_status(*dir, name, ServiceStatus{ServiceState::StartPending});

  std::atomic<bool> done{false};
  pthread_t dispatcher_thread = pthread_self();
  std::thread service([&] {
    main(args);
    done = true;
    pthread_kill(dispatcher_thread, SIGUSR2);
  });
  while (!done) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (sig == SIGTERM || sig == SIGINT) deliver_control(kServiceControlStop);
  }
  service.join();
  g_dispatch = nullptr;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return dispatch.stop_exit_code;
}

common::Result<ServiceStatusHandle> register_service_control_handler(std::string_view name,
                                                                      ServiceControlHandler handler) {
  if (g_dispatch == nullptr || g_dispatch->name != name)
    return scm_error(1083, "The executable program that this service is configured to run in does not implement the service.");
  std::lock_guard lock(g_dispatch->mu);
  g_dispatch->handler = std::move(handler);
  for (std::uint32_t control : g_dispatch->pending) g_dispatch->handler(control);
  g_dispatch->pending.clear();
  return ServiceStatusHandle{1};
}

common::Status report_service_status(ServiceStatusHandle handle, const ServiceStatus& status) {
  if (g_dispatch == nullptr || handle.value != 1) return scm_error(6, "The handle is invalid.");
  if (status.state == ServiceState::Stopped) {
    std::lock_guard lock(g_dispatch->mu);
    g_dispatch->stop_exit_code = status.win32_exit_code;
  }
  return write_status(g_dispatch->dir, g_dispatch->name, status);
}

}  // namespace platform
