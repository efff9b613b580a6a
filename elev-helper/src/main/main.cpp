#include <string>
#include <vector>

#include "common/error.h"
#include "common/log_queue.h"
#include "elev-helper/helper_main.h"
#include "platform/program_arguments.h"
#include "platform/std_stream.h"

int main(int argc, char** argv) {
  common::log_queue::start(platform::write_std_stream);
  std::vector<std::string> args = platform::program_arguments(argc, argv);
  common::Result<int> status = elev::helper_main(args);
  if (status) return *status;
  // After the lines before it; written at exit like them.
  std::string text = common::fatal_text(status.error());
  if (!text.empty() && text.back() == '\n') text.pop_back();
  common::log_queue::post(common::log_queue::Stream::Error, std::move(text));
  return 1;
}
