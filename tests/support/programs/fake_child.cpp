// A child program for the runner's tests. Carries out its arguments in order:
//   out=TEXT / err=TEXT        write TEXT to standard output / error
//   out-bytes=N / err-bytes=N  write N bytes ("x" / "y")
//   out-hex=HEX                write raw bytes (for invalid UTF-8)
//   env=NAME                   write the variable's value and a line feed ("<unset>")
//   sleep-ms=N                 sleep
//   grandchild=SECONDS         leave a process behind that holds standard output
//                              for SECONDS; its pid goes to standard error
//   echo-args                  write each following argument as hex, one a line, and stop
//   fds                        (POSIX) write the descriptors it holds above the standard
//                              three, other than the exit code channel, separated by blanks
//   exit=CODE                  end with CODE (full 32 bits, see platform/process.h)
// Output is flushed after every step, so a killed child has written what it
// wrote before.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "common/hex.h"
#include "fake_programs.h"
#include "open_descriptors.h"
#include "test_platform.h"

namespace {

using kx_test::fake::print;

std::size_t number(std::string_view s) { return static_cast<std::size_t>(common::parse_u64(s).value_or(0)); }

// A process that holds this one's standard output (and nothing else of it)
// for `seconds`; its pid goes to standard error.
bool leave_grandchild(std::size_t seconds) {
#ifdef _WIN32
  // This program again, sleeping. Only standard output may reach it: the
  // runner must still see standard error end with this process.
  wchar_t self[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  std::wstring line = L"\"" + std::wstring(self, n) + L"\" sleep-ms=" + std::to_wstring(seconds * 1000);
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  SetHandleInformation(GetStdHandle(STD_ERROR_HANDLE), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(GetStdHandle(STD_INPUT_HANDLE), HANDLE_FLAG_INHERIT, 0);
  if (!SetHandleInformation(out, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return false;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = out;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    return false;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  print(stderr, std::to_string(pi.dwProcessId));
  return true;
#else
  std::string cmd = "sleep " + std::to_string(seconds) + " 2>/dev/null </dev/null & echo $! >&2";
  return std::system(cmd.c_str()) == 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // The steps name exact bytes: no "\r" is added before a line feed.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  const std::vector<std::string> args = kx_test::fake::arguments(argc, argv);
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg(args[i]);
    std::size_t eq = arg.find('=');
    std::string_view key = arg.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : arg.substr(eq + 1);
    if (key == "out") {
      print(stdout, value);
    } else if (key == "err") {
      print(stderr, value);
    } else if (key == "out-bytes") {
      print(stdout, std::string(number(value), 'x'));
    } else if (key == "err-bytes") {
      print(stderr, std::string(number(value), 'y'));
    } else if (key == "out-hex") {
      auto bytes = common::hex_decode(value);
      if (bytes.ok()) print(stdout, std::string(bytes->begin(), bytes->end()));
    } else if (key == "env") {
      print(stdout, platform::get_env(value).value_or("<unset>") + "\n");
    } else if (key == "sleep-ms") {
      std::this_thread::sleep_for(std::chrono::milliseconds(number(value)));
    } else if (key == "grandchild") {
      if (!leave_grandchild(number(value))) return 2;
    } else if (key == "fds") {
#ifndef _WIN32
      const auto given = common::parse_i32(platform::get_env(platform::kTestExitCodeFdVar).value_or(""));
      print(stdout, kx_test::descriptors_beyond_standard(given.value_or(-1)));
#endif
    } else if (key == "echo-args") {
      for (std::size_t j = i + 1; j < args.size(); ++j) print(stdout, common::hex_encode(args[j]) + "\n");
      break;
    } else if (key == "exit") {
      platform::exit_process(common::parse_i32(value).value_or(1));
    }
  }
  platform::exit_process(0);
}
