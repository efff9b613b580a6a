// Stands in for powershell: records its arguments and answers from the scenario
// files of fake_programs.h. Two more scenario files, both optional:
//   powershell.snapshot  a folder; its tree is copied to powershell.snapshot.d
//                        during the call (callers often delete what they
//                        handed to PowerShell as soon as it ends)
//   powershell.sleep_ms  milliseconds to wait before answering (time-outs)
#include <chrono>
#include <thread>

#include "fake_programs.h"

namespace {

namespace fs = std::filesystem;
namespace fake = kx_test::fake;

void take_snapshot() {
  auto from = fake::read_file(fake::state_dir() / "powershell.snapshot");
  if (!from) return;
  const fs::path to = fake::state_dir() / "powershell.snapshot.d";
  std::error_code ec;
  fs::remove_all(to, ec);
  const std::string_view folder = common::trim(*from);  // UTF-8
  fs::copy(fs::path(std::u8string(folder.begin(), folder.end())), to, fs::copy_options::recursive, ec);
}

void wait_if_asked() {
  auto ms = fake::read_file(fake::state_dir() / "powershell.sleep_ms");
  if (!ms) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(common::parse_u64(common::trim(*ms)).value_or(0)));
}

}  // namespace

int main(int argc, char** argv) {
  fake::record_call("powershell", argc, argv);
  take_snapshot();
  wait_if_asked();
  fake::answer_and_exit("powershell");
}
