// What the input thread does before it takes its first job.
#pragma once

namespace desktop {

// Names the thread "tavrelon-input" and attaches it to the input desktop;
// a failed attachment is ignored (each input routine that needs it tries again).
void input_thread_prologue();

}  // namespace desktop
