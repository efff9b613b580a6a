// A child program for the runner's tests. Carries out its arguments in order:
//   out=TEXT / err=TEXT        write TEXT to standard output / error
//   out-bytes=N / err-bytes=N  write N bytes ("x" / "y")
//   out-hex=HEX                write raw bytes (for invalid UTF-8)
//   env=NAME                   write the variable's value and a line feed ("<unset>")
//   sleep-ms=N                 sleep
//   grandchild=SECONDS         leave a process behind that holds standard output
//                              for SECONDS; its pid goes to standard error
//   echo-args                  write each following argument as hex, one a line, and stop
//   exit=CODE                  end with CODE (full 32 bits, see platform/process.h)
// Output is flushed after every step, so a killed child has written what it
// wrote before.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/hex.h"
#include "fake_programs.h"

namespace {

using kx_test::fake::print;

std::size_t number(std::string_view s) { return static_cast<std::size_t>(common::parse_u64(s).value_or(0)); }

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg(argv[i]);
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
      std::string cmd = "sleep " + std::to_string(number(value)) + " 2>/dev/null </dev/null & echo $! >&2";
      if (std::system(cmd.c_str()) != 0) return 2;
    } else if (key == "echo-args") {
      for (int j = i + 1; j < argc; ++j) print(stdout, common::hex_encode(std::string_view(argv[j])) + "\n");
      break;
    } else if (key == "exit") {
      platform::exit_process(common::parse_i32(value).value_or(1));
    }
  }
  platform::exit_process(0);
}
