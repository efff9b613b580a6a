// How a Win32 or COM failure of the desktop families travels: as its HRESULT
// (a Win32 error code is first turned into one), shown as the system's message
// text for the code followed by the code in parentheses, "0x" and eight
// upper-case hexadecimal digits, e.g. "Access is denied. (0x80070005)"; when
// the system has no text for the code, the bare "0x80040201".
//
// Every failing desktop call returns a common::Error whose text is that form
// (hresult_error), so callers quote it as it stands.
//
// Win32: the text comes from FormatMessageW (trailing line breaks removed).
// POSIX stand-in: the desktop and job stand-ins fail with the codes the real calls
// fail with in the same situation, and a small table holds the system's texts
// for those codes; any other code shows bare.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"

namespace platform {

// Win32 error codes the desktop calls fail with.
inline constexpr std::uint32_t kWin32FileNotFound = 2;          // no desktop of that name
inline constexpr std::uint32_t kWin32AccessDenied = 5;          // clipboard held, desktop refused
inline constexpr std::uint32_t kWin32InvalidHandle = 6;
inline constexpr std::uint32_t kWin32NotEnoughMemory = 8;
inline constexpr std::uint32_t kWin32InvalidParameter = 87;
inline constexpr std::uint32_t kWin32InvalidWindowHandle = 1400;
inline constexpr std::uint32_t kWin32ClipboardNotOpen = 1418;

// COM and UI Automation HRESULTs.
inline constexpr std::uint32_t kHrFail = 0x80004005;                  // "Unspecified error"
inline constexpr std::uint32_t kHrNoInterface = 0x80004002;           // "No such interface supported"
inline constexpr std::uint32_t kHrInvalidArg = 0x80070057;
inline constexpr std::uint32_t kHrClassNotRegistered = 0x80040154;    // "Class not registered"
inline constexpr std::uint32_t kHrUiaElementNotEnabled = 0x80040200;  // no system text
inline constexpr std::uint32_t kHrUiaElementNotAvailable = 0x80040201; // no system text
inline constexpr std::uint32_t kHrUiaNotSupported = 0x80040204;       // no system text
inline constexpr std::uint32_t kHrUiaInvalidOperation = 0x80131509;   // no system text
// Imaging (the OCR input decoder).
inline constexpr std::uint32_t kHrImageBadHeader = 0x88982F61;        // "The image header is unrecognized."
inline constexpr std::uint32_t kHrImageUnknownFormat = 0x88982F50;    // "The component cannot be found."

// HRESULT_FROM_WIN32: 0 stays 0, a code that already is an HRESULT (high bit
// set) stays as it is, every other code becomes 0x8007xxxx.
constexpr std::uint32_t hresult_from_win32(std::uint32_t code) {
  if (code == 0 || (code & 0x80000000u) != 0) return code;
  return (code & 0xFFFFu) | 0x80070000u;
}

// "0x" and eight upper-case hexadecimal digits.
std::string hresult_hex(std::uint32_t hr);

// The system's message text for the code (trailing line breaks removed), or
// empty when it has none.
std::string hresult_message(std::uint32_t hr);

// "text (0x........)", or the bare code when there is no text.
std::string hresult_text(std::uint32_t hr);
inline common::Error hresult_error(std::uint32_t hr) { return common::make_error(hresult_text(hr)); }
inline common::Error win32_error(std::uint32_t code) { return hresult_error(hresult_from_win32(code)); }

// The calling thread's last Win32 error code (GetLastError). The POSIX
// stand-in keeps one per thread and sets it on every failing desktop call.
std::uint32_t last_win32_error_code();

}  // namespace platform
