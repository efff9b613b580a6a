// A registry of one test's own on Windows: HKEY_LOCAL_MACHINE of this process
// is mapped onto a fresh key under HKEY_CURRENT_USER\Software, so the real
// Win32 calls run unchanged while parallel test processes stay apart and the
// machine's keys are never touched.
#include <windows.h>
#include <sddl.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/hex.h"
#include "platform/random.h"
#include "platform/registry.h"
#include "win32_util.h"

namespace platform::reg_testing {
namespace {

constexpr wchar_t kParent[] = L"Software\\";
constexpr const wchar_t* kFirstLevelKeys[] = {L"HARDWARE", L"SAM", L"SECURITY", L"SOFTWARE", L"SYSTEM"};
// Everyone may read the root and nothing else, as at the machine's own root:
// no new first-level key. Protected, so no right is inherited from above.
constexpr wchar_t kLockedRoot[] = L"D:P(A;;KR;;;WD)";

struct Sandbox {
  std::wstring path;  // under HKEY_CURRENT_USER
  HKEY root = nullptr;  // all access, opened before the root was locked
  std::vector<std::uint8_t> created_security;  // the root's DACL as created
};

std::mutex sandbox_mutex;
std::optional<Sandbox> active;

common::Error failure(const std::string& what, LSTATUS rc) {
  return common::make_error("registry sandbox: " + what + ": " + win32::error_text(static_cast<DWORD>(rc)));
}

// Gives the root back the rights it was created with, so it can be deleted.
void remove(Sandbox& s) {
  if (!s.created_security.empty()) {
    RegSetKeySecurity(s.root, DACL_SECURITY_INFORMATION, s.created_security.data());
  }
  RegDeleteTreeW(s.root, nullptr);
  RegCloseKey(s.root);
  RegDeleteKeyW(HKEY_CURRENT_USER, s.path.c_str());
}

LSTATUS read_security(HKEY key, std::vector<std::uint8_t>& out) {
  DWORD size = 0;
  LSTATUS rc = RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &size);
  if (rc != ERROR_INSUFFICIENT_BUFFER) return rc == ERROR_SUCCESS ? ERROR_INVALID_DATA : rc;
  out.resize(size);
  return RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, out.data(), &size);
}

LSTATUS lock_root(HKEY root) {
  PSECURITY_DESCRIPTOR locked = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kLockedRoot, SDDL_REVISION_1, &locked, nullptr)) {
    return static_cast<LSTATUS>(GetLastError());
  }
  LSTATUS rc = RegSetKeySecurity(root, DACL_SECURITY_INFORMATION, locked);
  LocalFree(locked);
  return rc;
}

// Everything after the root exists; on failure the caller removes it.
common::Status fill_and_map(Sandbox& s) {
  for (const wchar_t* name : kFirstLevelKeys) {
    HKEY key = nullptr;
    LSTATUS rc = RegCreateKeyExW(s.root, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ, nullptr, &key,
                                 nullptr);
    if (rc != ERROR_SUCCESS) return failure("create " + win32::narrow(name), rc);
    RegCloseKey(key);
  }
  if (LSTATUS rc = read_security(s.root, s.created_security); rc != ERROR_SUCCESS) {
    s.created_security.clear();
    return failure("read the root's security", rc);
  }
  if (LSTATUS rc = lock_root(s.root); rc != ERROR_SUCCESS) return failure("lock the root", rc);
  // The mapped handle may only read, so no value can be stored at the root.
  HKEY view = nullptr;
  if (LSTATUS rc = RegOpenKeyExW(s.root, nullptr, 0, KEY_READ, &view); rc != ERROR_SUCCESS) {
    return failure("open the root for reading", rc);
  }
  LSTATUS rc = RegOverridePredefKey(HKEY_LOCAL_MACHINE, view);  // keeps a copy of the handle
  RegCloseKey(view);
  if (rc != ERROR_SUCCESS) return failure("map HKEY_LOCAL_MACHINE", rc);
  return common::ok_status();
}

}  // namespace

common::Status enter_sandbox(const std::filesystem::path&) {
  std::lock_guard<std::mutex> guard(sandbox_mutex);
  if (active) return common::make_error("registry sandbox: one is in use already");
  std::uint8_t tag[8];
  random_bytes(tag);
  Sandbox s;
  s.path = kParent + win32::wide("kx-reg-test-" + common::hex_encode(tag));
  DWORD disposition = 0;
  LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, s.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_ALL_ACCESS, nullptr, &s.root, &disposition);
  if (rc != ERROR_SUCCESS) return failure("create " + win32::narrow(s.path), rc);
  if (disposition != REG_CREATED_NEW_KEY) {  // another's: neither used nor deleted
    RegCloseKey(s.root);
    return common::make_error("registry sandbox: " + win32::narrow(s.path) + " exists already");
  }
  if (auto filled = fill_and_map(s); !filled.ok()) {
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    remove(s);
    return filled;
  }
  active = std::move(s);
  return common::ok_status();
}

void leave_sandbox() {
  std::lock_guard<std::mutex> guard(sandbox_mutex);
  if (!active) return;
  RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
  remove(*active);
  active.reset();
}

}  // namespace platform::reg_testing
