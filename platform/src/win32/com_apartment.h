// The process's hold on its multithreaded COM apartment.
#pragma once

#include <windows.h>

namespace platform::win32 {

// The first call increments the usage of the process's multithreaded
// apartment (CoIncrementMTAUsage) so that it lives for the whole run; the
// cookie is never released. Every call returns that first call's result.
HRESULT process_mta_usage();

}  // namespace platform::win32
