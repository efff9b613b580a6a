// How the stand-in's job and process calls fail: as the same calls do on
// Windows, so that callers and their tests read one text on both.
#pragma once

#include "common/error.h"

namespace platform::posix {

// The message of the Win32 error a job or process call fails with in the same
// situation, then its HRESULT. An errno without a Win32 counterpart keeps
// Linux's message and carries E_FAIL.
common::Error job_error(int err);

}  // namespace platform::posix
