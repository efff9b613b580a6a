// Stands in for winget: records its arguments and answers from the scenario
// files of fake_programs.h.
#include "fake_programs.h"

int main(int argc, char** argv) {
  kx_test::fake::record_call("winget", argc, argv);
  kx_test::fake::answer_and_exit("winget");
}
