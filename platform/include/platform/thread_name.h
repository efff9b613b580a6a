// The calling thread's name as debuggers and process listings show it.
#pragma once

#include <string_view>

namespace platform {

// Win32: SetThreadDescription. POSIX: pthread_setname_np (at most 15 bytes
// are kept). Best effort: failures are ignored.
void set_current_thread_name(std::string_view name);

}  // namespace platform
