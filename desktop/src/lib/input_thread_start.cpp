#include "input_thread_start.h"

#include "desktop/input_desktop.h"
#include "platform/thread_name.h"

namespace desktop {

void input_thread_prologue() {
  platform::set_current_thread_name("tavrelon-input");
  (void)attach_input_desktop();
}

}  // namespace desktop
