#include "elev-helper/runtime.h"

#include <algorithm>
#include <system_error>

#include "platform/os_error.h"

namespace elev {

common::Result<std::unique_ptr<Runtime>> Runtime::build(std::size_t threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  std::unique_ptr<Runtime> runtime(new Runtime());
  for (std::size_t i = 0; i < threads; ++i) runtime->serving_.push_back(std::make_unique<ServingContext>());
  try {
    for (auto& s : runtime->serving_) runtime->threads_.emplace_back([io = &s->io] { io->run(); });
    for (std::size_t i = 0; i < threads; ++i) runtime->threads_.emplace_back([io = &runtime->verbs_io_] { io->run(); });
  } catch (const std::system_error& e) {
    return common::make_error(platform::os_error_text(e.code()));  // the destructor joins those started
  }
  return runtime;
}

std::vector<Runtime::Executor> Runtime::serving() const {
  std::vector<Executor> out;
  for (const auto& s : serving_) out.push_back(s->io.get_executor());
  return out;
}

Runtime::~Runtime() {
  io_.stop();
  // A thread that runs a verb returns once the verb is done; queued work is
  // dropped with the contexts.
  for (auto& s : serving_) s->io.stop();
  verbs_io_.stop();
  for (auto& t : threads_) t.join();
}

}  // namespace elev
