// The event log of the Windows sim_app: one JSON object a line, "event"
// first, each line written whole with one call and never buffered, so a
// reader polling the file sees complete lines as soon as they happen.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace kx_test::sim_win32 {

using Field = std::pair<std::string_view, common::json::Value>;

class EventLog {
 public:
  EventLog() = default;
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;
  ~EventLog() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }

  // Appends to `path` (created when missing); false when it cannot be opened.
  bool open(const std::wstring& path) {
    file_ = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file_ != INVALID_HANDLE_VALUE;
  }

  void write(std::string_view event, const std::vector<Field>& fields) {
    std::string line = "{\"event\":";
    common::json::append_quoted(line, event);
    for (const auto& [key, value] : fields) {
      line += ',';
      common::json::append_quoted(line, key);
      line += ':';
      common::json::append(line, value);
    }
    line += "}\n";
    if (file_ == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

}  // namespace kx_test::sim_win32
