#include "agent-core/bridge_runtime.h"

namespace agent_core {

BridgeRuntime::BridgeRuntime(std::size_t io_threads, std::size_t blocking_threads) : pool_(blocking_threads) {
  if (io_threads == 0) io_threads = std::max(1u, std::thread::hardware_concurrency());
  for (std::size_t i = 0; i < io_threads; ++i) {
    contexts_.push_back(std::make_unique<asio::io_context>(1));
    work_.push_back(asio::make_work_guard(*contexts_.back()));
  }
  threads_.reserve(io_threads);
  for (auto& context : contexts_) threads_.emplace_back([&context] { context->run(); });
}

BridgeRuntime::~BridgeRuntime() {
  open_tasks_->wait_until_none();
  work_.clear();
  for (auto& context : contexts_) context->stop();
  for (auto& t : threads_) t.join();
  pool_.join();
  parse_pool_.join();
}

std::vector<asio::any_io_executor> BridgeRuntime::io_executors() {
  std::vector<asio::any_io_executor> executors;
  executors.reserve(contexts_.size());
  for (auto& context : contexts_) executors.push_back(context->get_executor());
  return executors;
}

}  // namespace agent_core
