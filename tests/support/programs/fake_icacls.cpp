// Stands in for icacls: records its arguments and answers from the scenario
// files of fake_programs.h (the folder's access list is left as it was).
#include "fake_programs.h"

int main(int argc, char** argv) {
  kx_test::fake::record_call("icacls", argc, argv);
  kx_test::fake::answer_and_exit("icacls");
}
