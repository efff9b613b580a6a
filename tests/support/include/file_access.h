// Test-only: who may change a file or folder, in each system's own terms
// (POSIX mode bits; Windows access control lists), for the tests of folders
// that a privileged program must keep to itself.
#pragma once

#include <filesystem>

#ifdef _WIN32
#include "test_platform.h"  // windows.h, trimmed
#include <aclapi.h>
#include <sddl.h>
#endif

#include "platform/protected_dir.h"

namespace kx_test {

// Why a test that needs a folder to pass the protection check cannot run
// under Wine: it keeps no access control lists on files and reports the ones
// it makes up from the POSIX mode, with the user as owner.
inline constexpr const char* kWineHasNoFileAcls = "file ACLs are not stored, so no folder is protected";

// Lets every other account change `p` (POSIX: group and other write added;
// Windows: an allow entry giving Everyone full control). False when the
// system refused.
inline bool let_others_change(const std::filesystem::path& p) {
#ifdef _WIN32
  PACL old_dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &old_dacl,
                            nullptr, &sd) != ERROR_SUCCESS) {
    return false;
  }
  wchar_t everyone[] = L"S-1-1-0";
  PSID sid = nullptr;
  bool ok = ConvertStringSidToSidW(everyone, &sid) != 0;
  PACL new_dacl = nullptr;
  if (ok) {
    EXPLICIT_ACCESSW grant{};
    grant.grfAccessPermissions = GENERIC_ALL;
    grant.grfAccessMode = GRANT_ACCESS;
    grant.grfInheritance = NO_INHERITANCE;
    grant.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    grant.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
    grant.Trustee.ptstrName = static_cast<LPWSTR>(sid);
    ok = SetEntriesInAclW(1, &grant, old_dacl, &new_dacl) == ERROR_SUCCESS &&
         SetNamedSecurityInfoW(const_cast<wchar_t*>(p.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                               nullptr, new_dacl, nullptr) == ERROR_SUCCESS;
  }
  if (new_dacl != nullptr) LocalFree(new_dacl);
  if (sid != nullptr) LocalFree(sid);
  LocalFree(sd);
  return ok;
#else
  std::error_code ec;
  std::filesystem::permissions(p, std::filesystem::perms::group_write | std::filesystem::perms::others_write,
                               std::filesystem::perm_options::add, ec);
  return !ec;
#endif
}

// Whether the folder is the trusted accounts' alone, as the privileged
// program left it (POSIX: mode 0700 exactly; Windows: the folder check of
// platform::ensure_protected_dir passes).
inline bool is_private_dir(const std::filesystem::path& dir) {
#ifdef _WIN32
  return std::filesystem::is_directory(dir) && platform::ensure_protected_dir(dir).ok();
#else
  return std::filesystem::status(dir).permissions() == std::filesystem::perms::owner_all;
#endif
}

}  // namespace kx_test
