#include "platform/new_file.h"

#include <algorithm>

#include "shared/protected_dir_refusals.h"
#include "win32/trusted_account.h"
#include "win32/win32_util.h"

namespace platform {
namespace {

constexpr std::size_t kChunk = 1u << 20;

common::Status write_all(HANDLE h, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const DWORD want = static_cast<DWORD>(std::min(bytes.size(), kChunk));
    DWORD wrote = 0;
    if (!WriteFile(h, bytes.data(), want, &wrote, nullptr)) return win32::last_error();
    if (wrote == 0) return common::make_error(win32::error_text(ERROR_WRITE_FAULT));
    bytes = bytes.subspan(wrote);
  }
  return common::ok_status();
}

}  // namespace

common::Status write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // CREATE_NEW fails on anything already there, a link included; no sharing
  // while it is written, and the folder's inheritable DACL applies.
  win32::Handle h(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return win32::last_error();
  auto written = write_all(h.get(), bytes);
  h.reset();
  if (!written.ok()) (void)DeleteFileW(path.c_str());
  return written;
}

common::Status write_report_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself rather than its target,
  // so it can be recognised and refused before anything is written.
  win32::Handle h(CreateFileW(path.c_str(), GENERIC_WRITE | READ_CONTROL, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) return win32::last_error();
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.get(), &info)) return win32::last_error();
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
      GetFileType(h.get()) != FILE_TYPE_DISK) {
    return common::make_error(win32::error_text(ERROR_CANT_ACCESS_FILE));
  }
  // Another account's file, or one with a name elsewhere, would carry the
  // report to whoever owns or reaches it.
  if (!win32::owner_is_trusted(h.get())) return protected_dir_refusals::changeable(win32::narrow(path.wstring()));
  if (info.nNumberOfLinks != 1) return protected_dir_refusals::other_names(win32::narrow(path.wstring()));
  if (!SetEndOfFile(h.get())) return win32::last_error();
  return write_all(h.get(), bytes);
}

}  // namespace platform
