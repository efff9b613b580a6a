// Test-only: what kind of system the tests run on, for the cases that differ
// by platform and the few that Wine, which runs the Windows tests in CI,
// cannot carry out.
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace kx_test {

// Wine's ntdll exports wine_get_version; Windows' does not.
inline bool under_wine() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace kx_test

// Skips the rest of the test on Windows: it checks the POSIX stand-in.
#ifdef _WIN32
#define KX_SKIP_ON_WINDOWS(reason) GTEST_SKIP() << "stand-in only: " << (reason)
#else
#define KX_SKIP_ON_WINDOWS(reason) (void)0
#endif

// Skips the rest of the test under Wine only, which lacks what it needs.
#define KX_SKIP_UNDER_WINE(reason) \
  if (::kx_test::under_wine()) GTEST_SKIP() << "Wine lacks this: " << (reason)
