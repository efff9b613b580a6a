// Stand-in for the system's message table: the texts of the codes the desktop
// and job stand-ins fail with, as the system words them, so that error texts
// read on Linux as they do on Windows.
#include "platform/hresult.h"

#include "standin/desktop/store.h"

namespace platform {

namespace {
// What GetLastError would answer on this thread after a desktop call.
thread_local std::uint32_t g_last_win32_error = 0;
}  // namespace

namespace standin_desktop {
void set_last_error(std::uint32_t code) { g_last_win32_error = code; }
}  // namespace standin_desktop

std::string hresult_message(std::uint32_t hr) {
  switch (hr) {
    case 0x80070002: return "The system cannot find the file specified.";
    case 0x80070003: return "The system cannot find the path specified.";
    case 0x80070005: return "Access is denied.";
    case 0x80070006: return "The handle is invalid.";
    case 0x80070008: return "Not enough memory resources are available to process this command.";
    case 0x80070057: return "The parameter is incorrect.";
    case 0x8007006D: return "The pipe has been ended.";
    case 0x800700C1: return "%1 is not a valid Win32 application.";
    case 0x80070578: return "Invalid window handle.";
    case 0x8007058A: return "Thread does not have a clipboard open.";
    case 0x80004002: return "No such interface supported";
    case 0x80004005: return "Unspecified error";
    case 0x80040154: return "Class not registered";
    case 0x88982F50: return "The component cannot be found.";
    case 0x88982F61: return "The image header is unrecognized.";
    default: return "";
  }
}

std::uint32_t last_win32_error_code() { return g_last_win32_error; }

}  // namespace platform
