// Test-only (Windows builds): the simulated installer (sim_app, Windows
// build) started as a process of its own on a scene, with its event log
// read back as JSON lines. The test waits for the log, never for a time.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "eventually.h"
#include "support_program.h"

namespace kx_test::win32 {

class SimApp {
 public:
  // Starts sim_app on tests/support/scenes/<scene> with a fresh log beside the
  // test; returns once it printed the handles of its shown windows.
  explicit SimApp(const std::string& scene) {
    log_path_ = std::filesystem::temp_directory_path() /
                ("kx-sim-app-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count()) + ".jsonl");
    std::filesystem::remove(log_path_);
    const std::filesystem::path program = support_program("sim_app");
    const std::filesystem::path scene_path = std::filesystem::path(KX_SOURCE_DIR) / "tests/support/scenes" / scene;
    std::wstring command = L"\"" + program.wstring() + L"\" --log \"" + log_path_.wstring() + L"\" \"" +
                           scene_path.wstring() + L"\"";
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    // On the interactive desktop by name: a child otherwise inherits the
    // desktop of this process, which a thread of it may have opened with too
    // little access for creating windows.
    std::wstring desktop = L"WinSta0\\Default";
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.lpDesktop = desktop.data();
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write_end;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessW(program.wstring().c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &si, &pi);
    CloseHandle(write_end);
    if (!started) {
      CloseHandle(read_end);
      return;
    }
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid = pi.dwProcessId;
    // "shown HWND ..." once its windows are up; end of output when it failed.
    std::string line;
    char c = 0;
    DWORD got = 0;
    while (ReadFile(read_end, &c, 1, &got, nullptr) && got == 1 && c != '\n') line.push_back(c);
    CloseHandle(read_end);
    if (line.rfind("shown ", 0) == 0) hwnd = reinterpret_cast<HWND>(std::stoull(line.substr(6)));
  }
  ~SimApp() {
    if (process_ != nullptr) {
      TerminateProcess(process_, 0);
      WaitForSingleObject(process_, INFINITE);
      CloseHandle(process_);
    }
    std::error_code ignored;
    std::filesystem::remove(log_path_, ignored);
  }
  SimApp(const SimApp&) = delete;
  SimApp& operator=(const SimApp&) = delete;

  HWND hwnd = nullptr;  // its first window
  DWORD pid = 0;

  std::vector<common::json::Value> events() const {
    std::vector<common::json::Value> out;
    std::ifstream in(log_path_, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      if (auto v = common::json::parse(line)) out.push_back(std::move(*v));
    }
    return out;
  }

  // Waits until an event of the log has every given field with the given
  // text value; the event, or nothing after `limit` (0: whether it has come).
  std::optional<common::json::Value> wait_for(const std::vector<std::pair<std::string, std::string>>& fields,
                                              std::chrono::milliseconds limit = kEventuallyLimit) const {
    std::optional<common::json::Value> found;
    (void)kx_test::eventually([&] {
      for (const auto& e : events()) {
        bool all = true;
        for (const auto& [key, value] : fields) {
          const common::json::Value* v = e.find(key);
          const std::string* s = v ? v->as_string() : nullptr;
          if (!s || *s != value) all = false;
        }
        if (all) {
          found = e;
          return true;
        }
      }
      return false;
    }, limit);
    return found;
  }

  // A control of the first "shown" event: its handle and screen rectangle.
  struct Control {
    HWND hwnd = nullptr;
    RECT rect{};
  };
  std::optional<Control> control(const std::string& id) const {
    auto shown = wait_for({{"event", "shown"}});
    if (!shown) return std::nullopt;
    const common::json::Value* controls = shown->find("controls");
    if (!controls || !controls->as_array()) return std::nullopt;
    for (const auto& c : *controls->as_array()) {
      const common::json::Value* cid = c.find("control");
      if (!cid || !cid->as_string() || *cid->as_string() != id) continue;
      Control out;
      out.hwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(*c.find("hwnd")->as_i64()));
      const auto& r = *c.find("rect")->as_array();
      const auto at = [&](std::size_t i) { return static_cast<LONG>(*r[i].as_i64()); };
      out.rect = RECT{at(0), at(1), at(0) + at(2), at(1) + at(3)};
      return out;
    }
    return std::nullopt;
  }

 private:
  static int& count() {
    static int n = 0;
    return n;
  }
  std::filesystem::path log_path_;
  HANDLE process_ = nullptr;
};

}  // namespace kx_test::win32
