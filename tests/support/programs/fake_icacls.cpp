// Stands in for icacls.exe: records its arguments, and where Windows would
// grant the folder (the first argument) to SYSTEM and Administrators only,
// closes it to everyone but its owner (mode 0700). Then answers from the
// scenario files of fake_programs.h, so a test can make it fail.
#include <filesystem>

#include "fake_programs.h"

int main(int argc, char** argv) {
  namespace fake = kx_test::fake;
  fake::record_call("icacls", argc, argv);
  if (argc > 1) {
    std::error_code ec;
    std::filesystem::permissions(argv[1], std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
    if (ec) {
      fake::print(stderr, argv[1] + std::string(": ") + ec.message() + "\n");
      platform::exit_process(5);
    }
  }
  fake::answer_and_exit("icacls");
}
