#include "shared/last_line.h"

#include <chrono>
#include <cstdlib>
#include <utility>

#include "common/log_queue.h"

namespace platform::detail {

void abort_with_line(std::string line) {
  common::log_queue::post(common::log_queue::Stream::Error, std::move(line));
  (void)common::log_queue::flush(std::chrono::seconds(1));
  std::abort();
}

}  // namespace platform::detail
