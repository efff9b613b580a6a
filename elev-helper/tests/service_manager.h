// Test-only, Windows: the helper's service as the real service manager holds
// it: its configuration, its state, and starting and stopping it as an
// administrator would.
#pragma once

#ifdef _WIN32

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.h"
#include "eventually.h"
#include "helper_program.h"
#include "test_platform.h"

namespace kx_test::scm {

inline const std::string kHelperService = "KXAgentElevHelper";

inline std::wstring wide(std::string_view s) {
  std::u16string u = common::utf8_to_utf16(s);
  return std::wstring(u.begin(), u.end());
}

inline std::string utf8(const wchar_t* s) {
  return s == nullptr ? std::string() : common::utf16_to_utf8(reinterpret_cast<const char16_t*>(s));
}

struct Config {
  std::uint32_t service_type = 0;
  std::uint32_t start_type = 0;
  std::string command_line;
  std::string account;
  std::string display_name;
  std::string description;
};

// One installed service, opened with every right a test needs.
class Service {
 public:
  // nullopt when no service of that name is installed.
  static std::optional<Service> open(std::string_view name = kHelperService) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) return std::nullopt;
    SC_HANDLE service = OpenServiceW(manager, wide(name).c_str(),
                                     SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_START | SERVICE_STOP | DELETE);
    if (service == nullptr) {
      CloseServiceHandle(manager);
      return std::nullopt;
    }
    return Service(manager, service);
  }
  Service(Service&& o) noexcept : manager_(std::exchange(o.manager_, nullptr)), service_(std::exchange(o.service_, nullptr)) {}
  Service& operator=(Service&&) = delete;
  ~Service() {
    if (service_ != nullptr) CloseServiceHandle(service_);
    if (manager_ != nullptr) CloseServiceHandle(manager_);
  }

  SERVICE_STATUS_PROCESS status() const {
    SERVICE_STATUS_PROCESS s{};
    DWORD needed = 0;
    QueryServiceStatusEx(service_, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&s), sizeof(s), &needed);
    return s;
  }
  DWORD state() const { return status().dwCurrentState; }

  Config config() const {
    Config c;
    DWORD needed = 0;
    QueryServiceConfigW(service_, nullptr, 0, &needed);
    std::vector<std::uint8_t> buf(needed);
    auto* q = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
    if (needed == 0 || !QueryServiceConfigW(service_, q, needed, &needed)) return c;
    c.service_type = q->dwServiceType;
    c.start_type = q->dwStartType;
    c.command_line = utf8(q->lpBinaryPathName);
    c.account = utf8(q->lpServiceStartName);
    c.display_name = utf8(q->lpDisplayName);
    needed = 0;
    QueryServiceConfig2W(service_, SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &needed);
    std::vector<std::uint8_t> dbuf(needed);
    auto* d = reinterpret_cast<SERVICE_DESCRIPTIONW*>(dbuf.data());
    if (needed != 0 && QueryServiceConfig2W(service_, SERVICE_CONFIG_DESCRIPTION, dbuf.data(), needed, &needed))
      c.description = utf8(d->lpDescription);
    return c;
  }

  // StartServiceW without arguments, as "sc start" does: the service then
  // sees only its stored command line.
  bool start() { return StartServiceW(service_, 0, nullptr) != FALSE; }
  bool stop() {
    SERVICE_STATUS s{};
    return ControlService(service_, SERVICE_CONTROL_STOP, &s) != FALSE;
  }
  bool remove() { return DeleteService(service_) != FALSE; }

  // Until the service is in `wanted`.
  bool wait_for(DWORD wanted) const {
    return kx_test::eventually([&] { return state() == wanted; });
  }

 private:
  Service(SC_HANDLE manager, SC_HANDLE service) : manager_(manager), service_(service) {}
  SC_HANDLE manager_;
  SC_HANDLE service_;
};

// Installs the helper copy as the service (`install_args` after "install"),
// starts it as an administrator would and waits until it serves its pipe;
// nullopt, with the failure recorded, when a step fails.
inline std::optional<Service> install_and_start(HelperCopy& copy, std::vector<std::string> install_args) {
  install_args.insert(install_args.begin(), "install");
  auto installed = copy.run(std::move(install_args));
  if (installed.exit_code != 0) {
    ADD_FAILURE() << "install failed: " << installed.err;
    return std::nullopt;
  }
  auto service = Service::open();
  if (!service) {
    ADD_FAILURE() << "not installed: " << GetLastError();
    return std::nullopt;
  }
  if (!service->start()) {
    ADD_FAILURE() << "not started: " << GetLastError();
    return std::nullopt;
  }
  // Running is reported before the pipe is there.
  if (!service->wait_for(SERVICE_RUNNING) || !wait_for_pipe(copy.socket())) {
    ADD_FAILURE() << "not serving, state " << service->state();
    return std::nullopt;
  }
  return service;
}

// Leaves no helper service behind a test, installed or running, whatever
// happened in it: the service name is the machine's.
class RemovedAtEnd {
 public:
  RemovedAtEnd() { remove_helper_service(); }
  ~RemovedAtEnd() { remove_helper_service(); }
  RemovedAtEnd(const RemovedAtEnd&) = delete;
  RemovedAtEnd& operator=(const RemovedAtEnd&) = delete;

 private:
  static void remove_helper_service() {
    auto service = Service::open();
    if (!service) return;
    if (service->state() != SERVICE_STOPPED) {
      service->stop();
      service->wait_for(SERVICE_STOPPED);
    }
    service->remove();
  }
};

}  // namespace kx_test::scm

#endif  // _WIN32
