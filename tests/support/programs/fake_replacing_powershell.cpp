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
    std::error_code ec;
    std::filesystem::copy_file(std::string(common::trim(spec.substr(tab + 1))), spec.substr(0, tab),
                               std::filesystem::copy_options::overwrite_existing, ec);
  }
  fake::answer_and_exit("powershell");
}
