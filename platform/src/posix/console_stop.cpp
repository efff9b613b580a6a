#include "platform/console_stop.h"

#include <signal.h>

#include <cstring>

#include "platform/os_error.h"

namespace platform {

namespace {

std::atomic<std::uint8_t>* g_flag = nullptr;

// Only a lock-free store: safe in a signal handler.
void on_stop_signal(int) { g_flag->store(1); }

}  // namespace

common::Status catch_console_stop(std::atomic<std::uint8_t>& flag) {
  static_assert(std::atomic<std::uint8_t>::is_always_lock_free);
  g_flag = &flag;
  struct sigaction action;
  std::memset(&action, 0, sizeof(action));
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  // The handler is reset once it has run: a second signal ends the program.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int sig : {SIGINT, SIGTERM}) {
    if (::sigaction(sig, &action, nullptr) != 0) return last_os_error();
  }
  return common::ok_status();
}

}  // namespace platform
