#include <string>
#include <vector>

#include "platform/program_arguments.h"
#include "run_broker.h"

int main(int argc, char** argv) {
  std::vector<std::string> args = platform::program_arguments(argc, argv);
  return broker_host::broker_main(args);
}
