#include "elev-helper/runtime.h"

#include <system_error>
#include <thread>

#include "platform/os_error.h"

namespace elev {

common::Result<std::unique_ptr<Runtime>> Runtime::build(std::size_t workers) {
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  try {
    return std::unique_ptr<Runtime>(new Runtime(workers));
  } catch (const std::system_error& e) {
    return common::make_error(platform::os_error_text(e.code()));
  }
}

Runtime::~Runtime() {
  io_.stop();
  pool_.stop();  // a handler that is running still finishes
  pool_.join();
}

}  // namespace elev
