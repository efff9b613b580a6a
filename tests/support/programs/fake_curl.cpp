// Stands in for curl.exe: records its arguments and "downloads" the URL (the
// last argument) to the file after "--output" by copying the local file that
// curl.urls maps it to, one "<url>\t<local path>" per line. An unmapped URL
// fails as an HTTP 404 does under --fail. Then answers from the scenario files
// of fake_programs.h, so a test can also make a download that wrote a file
// fail.
#include <string>
#include <vector>

#include "fake_programs.h"

namespace {

namespace fake = kx_test::fake;

std::optional<std::string> local_source(const std::string& url) {
  std::istringstream map(fake::read_file(fake::state_dir() / "curl.urls").value_or(""));
  for (std::string line; std::getline(map, line);) {
    std::size_t tab = line.find('\t');
    if (tab != std::string::npos && line.substr(0, tab) == url) return line.substr(tab + 1);
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  fake::record_call("curl", argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string output;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--output") output = args[i + 1];
  }
  const std::optional<std::string> source = args.empty() ? std::nullopt : local_source(args.back());
  if (!source) {
    fake::print(stderr, "curl: (22) The requested URL returned error: 404\n");
    platform::exit_process(22);
  }
  if (!output.empty()) {
    std::error_code ec;
    std::filesystem::copy_file(*source, output, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
      fake::print(stderr, "curl: (23) Failure writing output to destination\n");
      platform::exit_process(23);
    }
  }
  fake::answer_and_exit("curl");
}
