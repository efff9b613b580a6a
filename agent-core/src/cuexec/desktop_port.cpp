#include "cuexec/desktop_port.h"

#include <atomic>

namespace agent_core {

DesktopPort& real_desktop_port();  // real_desktop_port.cpp

namespace {
std::atomic<DesktopPort*> g_test_port{nullptr};
}  // namespace

DesktopPort& desktop_port() {
  if (DesktopPort* p = g_test_port.load()) return *p;
  return real_desktop_port();
}

void set_desktop_port_for_testing(DesktopPort* port) { g_test_port.store(port); }

}  // namespace agent_core
