#include "platform/thread_name.h"

#include <windows.h>

#include "win32_util.h"

namespace platform {

void set_current_thread_name(std::string_view name) {
  SetThreadDescription(GetCurrentThread(), win32::wide(name).c_str());
}

}  // namespace platform
