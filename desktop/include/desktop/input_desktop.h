// The calling thread's attachment to the interactive input desktop, which
// synthetic input and UI Automation of the console session need.
#pragma once

#include "common/result.h"

namespace desktop {

// Attaches the calling thread to the input desktop (or, when that cannot be
// opened, to "Default"), once per thread: an attached thread returns at once,
// a thread whose attachment failed tries again on its next call. The first
// call of the process also makes "WinSta0" the process's window station.
common::Status attach_input_desktop();

}  // namespace desktop
