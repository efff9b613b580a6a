#include <cstdio>
#include <string>
#include <vector>

#include "common/error.h"
#include "elev-helper/helper_main.h"
#include "platform/program_arguments.h"

int main(int argc, char** argv) {
  std::vector<std::string> args = platform::program_arguments(argc, argv);
  common::Status status = elev::helper_main(args);
  if (status) return 0;
  std::string text = common::fatal_text(status.error());
  std::fwrite(text.data(), 1, text.size(), stderr);
  return 1;
}
