// Stands in for the service controller "sc" with a scripted history rather
// than a service table: call n (counted in seq.n) appends its arguments,
// joined by blanks, as one line to seq.calls and answers with seq.<n>.out,
// seq.<n>.err and the exit code in seq.<n>.exit (0 when absent).
#include <fstream>
#include <string>

#include "fake_programs.h"

namespace fake = kx_test::fake;

int main(int argc, char** argv) {
  const std::filesystem::path dir = fake::state_dir();
  const std::uint64_t n = common::parse_u64(common::trim(fake::read_file(dir / "seq.n").value_or("0"))).value_or(0) + 1;
  fake::write_file(dir / "seq.n", std::to_string(n) + "\n");
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  std::ofstream(dir / "seq.calls", std::ios::binary | std::ios::app) << line << "\n";
  const std::string base = "seq." + std::to_string(n);
  fake::exact_output();
  if (auto out = fake::read_file(dir / (base + ".out"))) fake::print(stdout, *out);
  if (auto err = fake::read_file(dir / (base + ".err"))) fake::print(stderr, *err);
  std::int32_t code = 0;
  if (auto text = fake::read_file(dir / (base + ".exit"))) code = common::parse_i32(common::trim(*text)).value_or(1);
  platform::exit_process(code);
}
