#include "platform/console_stop.h"

#include <windows.h>

#include "platform/os_error.h"

namespace platform {

namespace {

std::atomic<std::uint8_t>* g_flag = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      // A second request finds the flag set and takes the default way out.
      return g_flag->exchange(1) == 0 ? TRUE : FALSE;
    case CTRL_CLOSE_EVENT:
      // The process ends when this returns: it waits here until the program
      // has finished in order, or the system's own limit ends it.
      g_flag->store(1);
      Sleep(INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

common::Status catch_console_stop(std::atomic<std::uint8_t>& flag) {
  g_flag = &flag;
  if (!SetConsoleCtrlHandler(on_console_event, TRUE)) return last_os_error();
  return common::ok_status();
}

}  // namespace platform
