#include "platform/protected_dir.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shared/protected_dir_refusals.h"
#include "win32/trusted_account.h"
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

// Rights on a folder that holds a protected one that let an account remove,
// rename or replace what it holds, or the folder itself. Creating entries
// (FILE_ADD_SUBDIRECTORY at the root of a drive) threatens none that exist.
constexpr ACCESS_MASK kHolderChangeRights = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                            GENERIC_ALL;

std::string shown(const fs::path& p) { return win32::narrow(p.wstring()); }

common::Error link_refused(const fs::path& p) { return protected_dir_refusals::link(shown(p)); }
common::Error open_refused(const fs::path& p) { return protected_dir_refusals::changeable(shown(p)); }
common::Error kind_refused(const fs::path& p) { return protected_dir_refusals::not_regular(shown(p)); }
common::Error names_refused(const fs::path& p) { return protected_dir_refusals::other_names(shown(p)); }
common::Status check_file_name(std::string_view name) { return protected_dir_refusals::check_file_name(name, "\\/:"); }

bool trusted(PSID sid) { return win32::is_trusted_account(sid); }

// Owner and every allow entry that applies to the entry itself, for the
// rights `change`. An allow entry of a kind not read here counts as a grant
// to a stranger.
bool only_trusted_may_change(HANDLE h, ACCESS_MASK change) {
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
        if ((ace->Mask & change) != 0 && !trusted(const_cast<DWORD*>(&ace->SidStart))) ok = false;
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
  if (!only_trusted_may_change(h, kChangeRights)) return open_refused(p);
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

// Each folder from the root of `last` down to `last` itself, opened as
// itself (a junction is not followed here; its target is walked apart).
common::Status check_holder_chain(const fs::path& last) {
  fs::path holder = last.root_path();
  const fs::path inside = last.relative_path();
  auto part = inside.begin();
  for (;;) {
    Handle h = open_entry(holder, READ_CONTROL | FILE_READ_ATTRIBUTES);
    if (!h.valid()) return win32::last_error();
    if (!only_trusted_may_change(h.get(), kHolderChangeRights)) return open_refused(holder);
    if (part == inside.end()) return common::ok_status();
    holder /= *part++;
  }
}

// "\\?\C:\x" as "C:\x", "\\?\UNC\server\share" as "\\server\share".
fs::path without_long_prefix(std::wstring final_path) {
  if (final_path.rfind(L"\\\\?\\UNC\\", 0) == 0) return fs::path(L"\\\\" + final_path.substr(8));
  if (final_path.rfind(L"\\\\?\\", 0) == 0) return fs::path(final_path.substr(4));
  return fs::path(final_path);
}

// The holders as the path is written, each junction or link on the way
// included, and then the holders of where the path leads.
common::Status check_holders(const fs::path& dir) {
  std::error_code ec;
  const fs::path holder = fs::absolute(dir, ec).parent_path();
  if (ec) return common::make_error(os_error_text(ec));
  if (auto s = check_holder_chain(holder); !s.ok()) return s;
  Handle followed(CreateFileW(holder.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!followed.valid()) return win32::last_error();
  std::wstring final_path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(followed.get(), final_path.data(),
                                              static_cast<DWORD>(final_path.size()), FILE_NAME_NORMALIZED);
    if (n == 0) return win32::last_error();
    if (n < final_path.size()) {
      final_path.resize(n);
      break;
    }
    final_path.resize(n);
  }
  const fs::path target = without_long_prefix(std::move(final_path));
  if (target == holder) return common::ok_status();
  return check_holder_chain(target);
}

// The rename goes through the handle, so the entry moved is the one that
// was checked, link or not.
common::Status move_entry(HANDLE h, const fs::path& to) {
  const std::wstring name = to.wstring();
  std::vector<BYTE> buf(sizeof(FILE_RENAME_INFO) + (name.size() + 1) * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  std::copy(name.begin(), name.end(), info->FileName);
  if (!SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buf.size()))) return win32::last_error();
  return common::ok_status();
}

}  // namespace

common::Status check_protected_holders(const fs::path& dir) { return check_holders(dir); }

common::Result<std::optional<fs::path>> reclaim_protected_dir(const fs::path& dir) {
  std::optional<fs::path> moved;
  for (int attempt = 0;; ++attempt) {
    common::Status made = ensure_protected_dir(dir);
    Handle h = open_entry(dir, READ_CONTROL | FILE_READ_ATTRIBUTES | DELETE);
    // An owner may deny everyone else the reading of its rights; the right
    // to move the entry comes from the holder all the same.
    const bool unreadable = !h.valid() && GetLastError() == ERROR_ACCESS_DENIED;
    if (unreadable) h = open_entry(dir, FILE_READ_ATTRIBUTES | DELETE);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool folder = h.valid() && GetFileInformationByHandle(h.get(), &info) &&
                        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (made.ok() && folder) return moved;
    if (attempt == protected_dir_refusals::kReclaimAttempts || !h.valid()) {
      return made.ok() ? common::make_error(win32::error_text(ERROR_DIRECTORY)) : std::move(made).error();
    }
    // A holder that fails is the administrator's to mend, as on POSIX.
    if (auto s = check_holders(dir); !s.ok()) return std::move(s).error();
    if (folder && !unreadable && check_entry(dir, h.get()).ok()) return std::move(made).error();
    const fs::path aside = protected_dir_refusals::moved_aside_name(dir);
    if (auto s = move_entry(h.get(), aside); !s.ok()) return std::move(s).error();
    moved = aside;
  }
}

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

void HeldFile::Close::operator()(std::intptr_t handle) const { CloseHandle(reinterpret_cast<HANDLE>(handle)); }

common::Result<std::uint64_t> HeldFile::size() const {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(reinterpret_cast<HANDLE>(handle_.get()), &size)) return win32::last_error();
  return static_cast<std::uint64_t>(size.QuadPart);
}

common::Result<std::size_t> HeldFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) const {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size(), 1u << 30));
  if (!ReadFile(reinterpret_cast<HANDLE>(handle_.get()), out.data(), want, &n, &at)) {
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
  if (!only_trusted_may_change(f.get(), kChangeRights)) return open_refused(file);
  if (info.nNumberOfLinks != 1) return names_refused(file);
  return HeldFile(reinterpret_cast<std::intptr_t>(f.release()));
}

}  // namespace platform
