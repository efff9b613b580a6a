#include "elev-helper/runtime.h"

#include <algorithm>
#include <system_error>

#include "platform/os_error.h"

namespace elev {

common::Result<std::unique_ptr<Runtime>> Runtime::build(std::size_t workers) {
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  std::unique_ptr<Runtime> runtime(new Runtime());
  try {
    for (std::size_t i = 0; i < workers; ++i) runtime->threads_.emplace_back([io = &runtime->workers_io_] { io->run(); });
  } catch (const std::system_error& e) {
    return common::make_error(platform::os_error_text(e.code()));  // the destructor joins those started
  }
  return runtime;
}

Runtime::~Runtime() {
  io_.stop();
  // A thread that runs a verb returns once the verb is done; queued work is
  // dropped with the context.
  workers_io_.stop();
  for (auto& t : threads_) t.join();
}

}  // namespace elev
