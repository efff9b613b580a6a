#include "platform/service.h"

#include <windows.h>
#include <shellapi.h>

#include <atomic>

#include "common/text.h"
#include "platform/os_error.h"
#include "win32/win32_util.h"
#include "platform/program_arguments.h"

namespace platform {

namespace {

// Read before any handle is closed: closing may change the last error.
common::Error winapi_error() { return common::wrap_error("IO error in winapi call", last_os_error()); }

class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE h) : h_(h) {}
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  ~ScHandle() {
    if (h_ != nullptr) CloseServiceHandle(h_);
  }
  SC_HANDLE get() const { return h_; }

 private:
  SC_HANDLE h_;
};

// The dispatcher serves one service per process.
ServiceMain g_service_main;
std::wstring g_service_name;
ServiceControlHandler g_control_handler;
// Recorded as the stop is reported: the dispatcher may return as soon as the
// manager has it, before the service's main has.
std::atomic<DWORD> g_stop_exit_code{NO_ERROR};

void WINAPI service_main_entry(DWORD, LPWSTR*) { g_service_main(program_arguments(0, nullptr)); }

DWORD WINAPI control_handler_entry(DWORD control, DWORD, LPVOID, LPVOID) {
  return g_control_handler ? g_control_handler(control) : ERROR_CALL_NOT_IMPLEMENTED;
}

}  // namespace

common::Status install_service(const ServiceSpec& spec) {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
  if (manager.get() == nullptr) return winapi_error();
  std::wstring name = win32::wide(spec.name);
  std::wstring display = win32::wide(spec.display_name);
  std::wstring command_line = win32::wide(spec.command_line);
  ScHandle service(CreateServiceW(manager.get(), name.c_str(), display.c_str(), SERVICE_CHANGE_CONFIG,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                  command_line.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  if (service.get() == nullptr) return winapi_error();
  std::wstring description = win32::wide(spec.description);
  SERVICE_DESCRIPTIONW info{description.data()};
  if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &info)) return winapi_error();
  return common::ok_status();
}

common::Status uninstall_service(std::string_view name) {
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (manager.get() == nullptr) return winapi_error();
  ScHandle service(OpenServiceW(manager.get(), win32::wide(name).c_str(), DELETE | SERVICE_STOP | SERVICE_QUERY_STATUS));
  if (service.get() == nullptr) return winapi_error();
  SERVICE_STATUS status{};
  (void)ControlService(service.get(), SERVICE_CONTROL_STOP, &status);  // not running is fine too
  if (!DeleteService(service.get())) return winapi_error();
  return common::ok_status();
}

common::Result<std::uint32_t> run_service_dispatcher(std::string_view name, ServiceMain main) {
  g_service_name = win32::wide(name);
  g_service_main = std::move(main);
  SERVICE_TABLE_ENTRYW table[] = {{g_service_name.data(), service_main_entry}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) return winapi_error();
  return std::uint32_t{g_stop_exit_code.load()};
}

common::Result<ServiceStatusHandle> register_service_control_handler(std::string_view name,
                                                                      ServiceControlHandler handler) {
  g_control_handler = std::move(handler);
  SERVICE_STATUS_HANDLE h = RegisterServiceCtrlHandlerExW(win32::wide(name).c_str(), control_handler_entry, nullptr);
  if (h == nullptr) return winapi_error();
  return ServiceStatusHandle{reinterpret_cast<std::uintptr_t>(h)};
}

common::Status report_service_status(ServiceStatusHandle handle, const ServiceStatus& s) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = static_cast<DWORD>(s.state);
  status.dwControlsAccepted = s.controls_accepted;
  status.dwWin32ExitCode = s.win32_exit_code;
  status.dwServiceSpecificExitCode = s.service_exit_code;
  status.dwCheckPoint = s.checkpoint;
  status.dwWaitHint = s.wait_hint_ms;
  if (s.state == ServiceState::Stopped) g_stop_exit_code.store(s.win32_exit_code);
  if (!SetServiceStatus(reinterpret_cast<SERVICE_STATUS_HANDLE>(handle.value), &status)) return winapi_error();
  return common::ok_status();
}

}  // namespace platform
