// Stands in for powershell like fake_powershell, and while it runs replaces
// one file with another's content, as something racing a check would:
// powershell.replace holds "<file to replace>\t<file with the new content>".
#include "fake_programs.h"

int main(int argc, char** argv) {
  namespace fake = kx_test::fake;
  fake::record_call("powershell", argc, argv);
  std::string spec = fake::read_file(fake::state_dir() / "powershell.replace").value_or("");
  std::size_t tab = spec.find('\t');
  if (tab != std::string::npos) {
    // Rewritten in place: the C++ library of the Windows build cannot copy
    // over an existing file (it takes any two files there for one).
    if (auto content = fake::read_file(std::string(common::trim(spec.substr(tab + 1))))) {
      fake::write_file(spec.substr(0, tab), *content);
    }
  }
  fake::answer_and_exit("powershell");
}
