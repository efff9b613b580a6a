#include "win32/trusted_account.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

namespace platform::win32 {
namespace {

std::vector<BYTE> own_account() {
  std::vector<BYTE> out;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return out;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buf(size);
  if (size != 0 && GetTokenInformation(token, TokenUser, buf.data(), size, &size)) {
    PSID user = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
    out.assign(static_cast<BYTE*>(user), static_cast<BYTE*>(user) + GetLengthSid(user));
  }
  CloseHandle(token);
  return out;
}

// The well-known service SID of TrustedInstaller (no well-known SID type
// names it).
std::vector<BYTE> trusted_installer() {
  std::vector<BYTE> out;
  PSID sid = nullptr;
  if (ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", &sid)) {
    out.assign(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + GetLengthSid(sid));
    LocalFree(sid);
  }
  return out;
}

bool same(PSID sid, const std::vector<BYTE>& known) {
  return !known.empty() && EqualSid(sid, const_cast<BYTE*>(known.data()));
}

}  // namespace

bool is_trusted_account(PSID sid) {
  if (sid == nullptr || !IsValidSid(sid)) return false;
  if (IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) return true;
  static const std::vector<BYTE> own = own_account();
  static const std::vector<BYTE> installer = trusted_installer();
  return same(sid, own) || same(sid, installer);
}

bool owner_is_trusted(HANDLE h) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr, &sd) !=
      ERROR_SUCCESS) {
    return false;
  }
  const bool trusted = is_trusted_account(owner);
  LocalFree(sd);
  return trusted;
}

}  // namespace platform::win32
