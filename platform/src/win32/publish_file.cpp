#include "platform/publish_file.h"

#include "win32/win32_util.h"

#include <sddl.h>

#include <algorithm>

#include "common/hex.h"
#include "platform/random.h"

namespace platform {

namespace {

// Full access for the file's owner and nobody else; not inherited from the
// folder, and kept when the file is renamed within the volume.
constexpr wchar_t kOwnerOnlySddl[] = L"D:P(A;;FA;;;OW)";

std::filesystem::path temporary_beside(const std::filesystem::path& path) {
  std::uint8_t nonce[8];
  random_bytes(nonce);
  const std::wstring name = L"." + path.filename().wstring() + L"." + win32::wide(common::hex_encode(nonce));
  return path.parent_path() / (name + L".tmp");
}

common::Status write_and_flush(HANDLE h, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    DWORD wrote = 0;
    if (!WriteFile(h, bytes.data(), want, &wrote, nullptr)) return win32::last_error();
    if (wrote == 0) return common::make_error(win32::error_text(ERROR_WRITE_FAULT));
    bytes = bytes.subspan(wrote);
  }
  if (!FlushFileBuffers(h)) return win32::last_error();
  return common::ok_status();
}

}  // namespace

common::Status publish_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kOwnerOnlySddl, SDDL_REVISION_1, &sd, nullptr)) {
    return win32::last_error();
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  const auto temporary = temporary_beside(path);
  win32::Handle h(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  const DWORD open_error = h.valid() ? 0 : GetLastError();
  LocalFree(sd);
  if (!h.valid()) return common::make_error(win32::error_text(open_error));
  auto status = write_and_flush(h.get(), bytes);
  h.reset();
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
  if (status.ok() && !MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) {
    status = win32::last_error();
  }
  if (!status.ok()) (void)DeleteFileW(temporary.c_str());
  return status;
}

}  // namespace platform
