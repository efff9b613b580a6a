// One locked visit to the stand-in desktop. Every visit holds an exclusive
// flock on state.lock, so the visits of all processes are serialized; before
// the caller's work it removes the applications whose process has ended
// (with their windows, clipboard hold and input block) and runs the effects
// whose time has come; a changed state is written to a new file and renamed
// into place, and the journal lines of the visit are appended in order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "standin/desktop/model.h"

namespace platform::standin_desktop {

struct Visit {
  Desktop& d;
  std::int64_t now;       // desktop clock, milliseconds
  std::uint32_t self;     // this process's id
  bool changed = false;
  std::vector<common::json::Object> journal;

  // Appends a journal line: {"seq", "t", "pid", "event", ...fields}.
  void log(std::string event, common::json::Object fields = {});
};

// Runs `fn` on the desktop under the lock. Fails when the desktop cannot be
// locked, read or saved.
common::Status visit_desktop(const std::function<void(Visit&)>& fn);

std::filesystem::path desktop_folder();
std::int64_t desktop_now();
// The start time of a live process as /proc/<pid>/stat gives it; empty when
// the process does not exist or has ended (a zombie counts as ended).
std::string process_start(std::uint32_t pid);

// Sets the calling thread's last Win32 error.
void set_last_error(std::uint32_t code);

}  // namespace platform::standin_desktop
