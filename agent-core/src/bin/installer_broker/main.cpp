#include <string>
#include <vector>

#include "run_broker.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return broker_host::broker_main(args);
}
