#include "platform/protected_dir.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shared/protected_dir_refusals.h"
#include "win32/win32_util.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using win32::Handle;

// Full control for SYSTEM and Administrators, passed on to everything created
// inside; "P" keeps the permissions of ProgramData from being inherited.
constexpr wchar_t kProtectedSddl[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// Rights that let an account change the entry, what it holds or who may.
constexpr ACCESS_MASK kChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                      FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                      GENERIC_ALL;

std::string shown(const fs::path& p) { return win32::narrow(p.wstring()); }

common::Error link_refused(const fs::path& p) { return protected_dir_refusals::link(shown(p)); }
common::Error open_refused(const fs::path& p) { return protected_dir_refusals::changeable(shown(p)); }
common::Error kind_refused(const fs::path& p) { return protected_dir_refusals::not_regular(shown(p)); }
common::Error names_refused(const fs::path& p) { return protected_dir_refusals::other_names(shown(p)); }
common::Status check_file_name(std::string_view name) { return protected_dir_refusals::check_file_name(name, "\\/:"); }

// The account this process runs as: LocalSystem for the service and the
// broker it starts, whose folders it owns; another account (a console run, a
// test) trusts itself as the POSIX stand-in does.
const std::vector<BYTE>& own_account() {
  static const std::vector<BYTE> sid = [] {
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
  }();
  return sid;
}

bool trusted(PSID sid) {
  if (sid == nullptr) return false;
  if (IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) return true;
  const std::vector<BYTE>& own = own_account();
  return !own.empty() && EqualSid(sid, const_cast<BYTE*>(own.data()));
}

// Owner and every allow entry that applies to the entry itself. An allow
// entry of a kind not read here counts as a grant to a stranger.
bool only_trusted_may_change(HANDLE h) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                      &dacl, nullptr, &sd) != ERROR_SUCCESS) {
    return false;
  }
  bool ok = trusted(owner) && dacl != nullptr;  // a missing DACL grants everyone everything
  for (DWORD i = 0; ok && i < dacl->AceCount; ++i) {
    void* raw = nullptr;
    if (!GetAce(dacl, i, &raw)) {
      ok = false;
      break;
    }
    const auto* header = static_cast<const ACE_HEADER*>(raw);
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    switch (header->AceType) {
      case ACCESS_DENIED_ACE_TYPE:
      case ACCESS_DENIED_OBJECT_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
      case SYSTEM_AUDIT_ACE_TYPE:
        break;
      case ACCESS_ALLOWED_ACE_TYPE: {
        const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
        if ((ace->Mask & kChangeRights) != 0 && !trusted(const_cast<DWORD*>(&ace->SidStart))) ok = false;
        break;
      }
      default:
        ok = false;
    }
  }
  LocalFree(sd);
  return ok;
}

// Opens the entry itself, never what a link or junction points to.
Handle open_entry(const fs::path& p, DWORD access) {
  return Handle(CreateFileW(p.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

common::Status check_entry(const fs::path& p, HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return win32::last_error();
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return link_refused(p);
  if (!only_trusted_may_change(h)) return open_refused(p);
  return common::ok_status();
}

common::Status create_protected(const fs::path& dir) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kProtectedSddl, SDDL_REVISION_1, &sd, nullptr)) {
    return win32::last_error();
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  const BOOL created = CreateDirectoryW(dir.c_str(), &sa);
  const DWORD err = created ? 0 : GetLastError();
  LocalFree(sd);
  if (!created && err != ERROR_ALREADY_EXISTS) return common::make_error(win32::error_text(err));
  return common::ok_status();
}

}  // namespace

common::Status ensure_protected_dir(const fs::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (ec) return common::make_error(os_error_text(ec));
  if (auto s = create_protected(dir); !s.ok()) return s;
  Handle h = open_entry(dir, READ_CONTROL | FILE_READ_ATTRIBUTES);
  if (!h.valid()) return win32::last_error();
  return check_entry(dir, h.get());
}

common::Status remove_file_in_protected_dir(const fs::path& dir, std::string_view name) {
  if (auto s = check_file_name(name); !s.ok()) return s;
  Handle d = open_entry(dir, READ_CONTROL | FILE_READ_ATTRIBUTES);
  if (!d.valid()) return win32::last_error();
  if (auto s = check_entry(dir, d.get()); !s.ok()) return s;
  const fs::path file = dir / win32::wide(name);
  // Checked and deleted through one handle, so the entry deleted is the one
  // that passed the checks.
  Handle f = open_entry(file, READ_CONTROL | FILE_READ_ATTRIBUTES | DELETE);
  if (!f.valid()) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return common::ok_status();
    // Opening for deletion failed (in use, no right): look without it so
    // that a planted link is still reported.
    Handle look = open_entry(file, READ_CONTROL | FILE_READ_ATTRIBUTES);
    if (look.valid()) return check_entry(file, look.get());
    return common::ok_status();
  }
  if (auto s = check_entry(file, f.get()); !s.ok()) return s;
  FILE_DISPOSITION_INFO dispose{TRUE};
  (void)SetFileInformationByHandle(f.get(), FileDispositionInfo, &dispose, sizeof dispose);
  return common::ok_status();
}

HeldFile::~HeldFile() {
  if (handle_ != kInvalid) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

HeldFile& HeldFile::operator=(HeldFile&& o) noexcept {
  if (this != &o) {
    if (handle_ != kInvalid) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = o.handle_;
    o.handle_ = kInvalid;
  }
  return *this;
}

common::Result<std::uint64_t> HeldFile::size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &size)) return win32::last_error();
  return static_cast<std::uint64_t>(size.QuadPart);
}

common::Result<std::size_t> HeldFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size(), 1u << 30));
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_), out.data(), want, &n, &at)) {
    if (GetLastError() == ERROR_HANDLE_EOF) return std::size_t{0};
    return win32::last_error();
  }
  return static_cast<std::size_t>(n);
}

common::Result<HeldFile> open_file_in_protected_dir(const fs::path& dir, std::string_view name) {
  if (auto s = check_file_name(name); !s.ok()) return std::move(s).error();
  Handle d = open_entry(dir, READ_CONTROL | FILE_READ_ATTRIBUTES);
  if (!d.valid()) return win32::last_error();
  if (auto s = check_entry(dir, d.get()); !s.ok()) return std::move(s).error();
  const fs::path file = dir / win32::wide(name);
  // Reading shared, nothing else: no one may write, delete or rename the
  // file while it is held, and starting it (execute access) is still
  // allowed. A reparse point is opened as itself and refused.
  Handle f(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!f.valid()) return win32::last_error();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(f.get(), &info)) return win32::last_error();
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return link_refused(file);
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || GetFileType(f.get()) != FILE_TYPE_DISK) {
    return kind_refused(file);
  }
  if (!only_trusted_may_change(f.get())) return open_refused(file);
  if (info.nNumberOfLinks != 1) return names_refused(file);
  HeldFile held;
  held.handle_ = reinterpret_cast<std::intptr_t>(f.release());
  return held;
}

}  // namespace platform
