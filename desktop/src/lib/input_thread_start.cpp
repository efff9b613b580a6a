#include "input_thread_start.h"

#include "platform/thread_name.h"

namespace desktop {

void input_thread_prologue() { platform::set_current_thread_name("tavrelon-input"); }

}  // namespace desktop
