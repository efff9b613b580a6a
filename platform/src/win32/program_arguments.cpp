#include "platform/program_arguments.h"

#include <windows.h>
#include <shellapi.h>

#include "win32/win32_util.h"

namespace platform {

std::vector<std::string> program_arguments(int, char**) {
  std::vector<std::string> args;
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr) return args;
  for (int i = 1; i < argc; ++i) args.push_back(win32::narrow(argv[i]));
  LocalFree(argv);
  return args;
}

}  // namespace platform
