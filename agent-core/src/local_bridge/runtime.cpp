#include "agent-core/bridge_runtime.h"

namespace agent_core {

BridgeRuntime::BridgeRuntime(std::size_t io_threads, std::size_t blocking_threads)
    : pool_(blocking_threads), work_(asio::make_work_guard(io_)) {
  if (io_threads == 0) io_threads = std::max(1u, std::thread::hardware_concurrency());
  threads_.reserve(io_threads);
  for (std::size_t i = 0; i < io_threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

BridgeRuntime::~BridgeRuntime() {
  work_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
  pool_.join();
}

}  // namespace agent_core
