#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>

#include "agent-core/bridge_handoff.h"
#include "common/json.h"

namespace agent_core {

namespace {

// Numbers the blocking tasks, for the failure text that names one.
std::atomic<std::uint64_t> blocking_task_ids{1};

CuResult join_failure(std::string op_id, const std::string& description) {
  CuResult result;
  result.op_id = std::move(op_id);
  result.output = "bridge task join error: " + description;
  result.status = CuStatus::Failed;
  return result;
}

// A coroutine of its own rather than a capturing lambda: its arguments live in
// its frame for as long as the operation runs.
asio::awaitable<CuResult> execute_on_pool(CuExecutor execute, CuOp op, std::string op_id,
                                          std::optional<std::string> elev_sig) {
  co_return execute(op_id, op, elev_sig);
}

}  // namespace

std::atomic<std::uint64_t>& bridge_op_counter() {
  static std::atomic<std::uint64_t> counter{1};
  return counter;
}

asio::awaitable<CuResult> run_cu_op_blocking(const BridgeHost& host, CuOp op, std::string op_id,
                                             std::optional<std::string> elev_sig) {
  std::string kept = op_id;
  const std::uint64_t task = blocking_task_ids.fetch_add(1);
  try {
    CuExecutor execute = host.execute;
    auto job = execute_on_pool(std::move(execute), std::move(op), std::move(op_id), std::move(elev_sig));
    CuResult result = co_await asio::co_spawn(host.blocking, std::move(job), asio::use_awaitable);
    co_return result;
  } catch (const std::exception& e) {
    std::string description = "task " + std::to_string(task) + " panicked";
    if (*e.what() != '\0') description += " with message " + common::json::quoted(e.what());
    co_return join_failure(std::move(kept), description);
  } catch (...) {
    co_return join_failure(std::move(kept), "task " + std::to_string(task) + " panicked");
  }
}

asio::awaitable<CuResult> run_bridge_op(const BridgeHost& host, CuOp op) {
  const std::uint64_t n = bridge_op_counter().fetch_add(1);
  std::string op_id = "bridge-" + std::to_string(n);
  CuResult result = co_await run_cu_op_blocking(host, std::move(op), std::move(op_id), std::nullopt);
  co_return result;
}

}  // namespace agent_core
