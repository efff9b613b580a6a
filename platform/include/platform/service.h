// The Service Control Manager: installing and removing a service, the service
// dispatcher, the control handler and status reports.
//
// POSIX stand-in: the service table is the folder <machine>/services, one
// "<name>.json" per installed service (its identity, command line and launch
// arguments) and "<name>.status.json" with the state a running service last
// reported and its process id. The dispatcher of an installed service runs
// the service in-process with the launch arguments stored at install; SIGTERM
// and SIGINT are its stop control.
//
// Every failure of these calls has the text "IO error in winapi call" with the
// system's error as its single cause.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace platform {

// The only kind of service this system installs: its own process, started
// automatically, normal error control, LocalSystem without password, no
// dependencies; not started by the install.
struct ServiceSpec {
  std::string name;
  std::string display_name;
  std::string description;
  // The command line the manager starts the service with (program path and
  // launch arguments, each already quoted).
  std::string command_line;
  // The same unquoted, for the stand-in, which starts the service in-process.
  std::filesystem::path binary_path;
  std::vector<std::string> launch_arguments;
};

// OpenSCManagerW (create access), CreateServiceW, ChangeServiceConfig2W with
// the description. A service of that name that exists already is a failure
// and stays unchanged.
common::Status install_service(const ServiceSpec& spec);

// OpenSCManagerW (connect), OpenServiceW (delete, stop, query status), a stop
// control whose outcome is ignored (no wait for the stop), DeleteService.
common::Status uninstall_service(std::string_view name);

// Controls (the Win32 codes) and the handler's answers.
inline constexpr std::uint32_t kServiceControlStop = 1;
inline constexpr std::uint32_t kServiceControlPause = 2;
inline constexpr std::uint32_t kServiceControlContinue = 3;
inline constexpr std::uint32_t kServiceControlInterrogate = 4;
inline constexpr std::uint32_t kServiceControlShutdown = 5;
inline constexpr std::uint32_t kServiceControlPreshutdown = 15;
inline constexpr std::uint32_t kNoError = 0;
inline constexpr std::uint32_t kErrorCallNotImplemented = 120;
// A stop's Win32 exit code saying the service failed, its own code telling how.
inline constexpr std::uint32_t kErrorServiceSpecificError = 1066;

// Takes the control code, returns a Win32 error code.
using ServiceControlHandler = std::function<std::uint32_t(std::uint32_t control)>;

// The service's entry; receives the arguments of the service process's own
// command line (after the program path), which for a started service are the
// launch arguments stored at install.
using ServiceMain = std::function<void(const std::vector<std::string>& process_args)>;

// StartServiceCtrlDispatcherW with one service: blocks until the service has
// stopped (its main returned), and gives the Win32 exit code the service
// reported with its stop (kNoError for a clean stop, or for a main that
// reported none), so the process can end as the manager shows it. Fails when
// the process was not started as that service.
common::Result<std::uint32_t> run_service_dispatcher(std::string_view name, ServiceMain main);

enum class ServiceState : std::uint32_t { Stopped = 1, StartPending = 2, StopPending = 3, Running = 4 };
inline constexpr std::uint32_t kServiceAcceptStop = 1;
inline constexpr std::uint32_t kServiceAcceptShutdown = 4;

struct ServiceStatus {
  ServiceState state = ServiceState::Stopped;
  std::uint32_t controls_accepted = 0;
  std::uint32_t win32_exit_code = 0;
  std::uint32_t service_exit_code = 0;
  std::uint32_t checkpoint = 0;
  std::uint32_t wait_hint_ms = 0;
};

struct ServiceStatusHandle {
  std::uintptr_t value = 0;
};

// RegisterServiceCtrlHandlerExW; the handler is called on the dispatcher's
// thread. Only from inside the service's main.
common::Result<ServiceStatusHandle> register_service_control_handler(std::string_view name,
                                                                      ServiceControlHandler handler);

// SetServiceStatus for an own-process service.
common::Status report_service_status(ServiceStatusHandle handle, const ServiceStatus& status);

}  // namespace platform
