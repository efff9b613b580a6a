// Who a privileged program trusts with its files: LocalSystem, the
// Administrators group, TrustedInstaller (which owns the system's program
// folders and may change them anyway) and the account this process runs as
// (LocalSystem for the service and the broker it starts; a console run or a
// test trusts itself as the POSIX stand-in does).
#pragma once

#include <windows.h>

namespace platform::win32 {

bool is_trusted_account(PSID sid);

// Whether the owner of the object behind `h` (opened with READ_CONTROL) is a
// trusted account; false when it cannot be read.
bool owner_is_trusted(HANDLE h);

}  // namespace platform::win32
