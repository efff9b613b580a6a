// The seam between the bridge's request tasks, which must never block, and a
// computer-use operation, which blocks for as long as it drives the desktop.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "agent-core/cu_op.h"
#include "agent-core/cu_result.h"

namespace agent_core {

class OpenTasks;

// Runs one operation on the calling thread to its end (execute_cu_op in the
// broker). May throw: a throw is the operation's fatal failure.
using CuExecutor =
    std::function<CuResult(const std::string& op_id, const CuOp& op, const std::optional<std::string>& elev_sig)>;

// What the bridge needs of the program that hosts it.
struct BridgeHost {
  asio::any_io_executor blocking;     // the pool operations run on
  // Where large request bodies are read (BridgeRuntime::parsing); empty: on
  // the blocking pool.
  asio::any_io_executor parsing;
  CuExecutor execute;                 // the executor of operations
  std::function<bool()> scope_active;  // whether the brokered installer lives
  std::string extension_id;            // the pinned browser extension
  // The executors that serve connections, each driven by a single thread
  // (BridgeRuntime::io_executors). Each listens on the bridge's port and
  // serves the connections it accepts where the system spreads a port's
  // connections over several sockets; elsewhere the first listens and hands
  // connections round them all. Empty: one listener, and a strand per
  // connection, on the executor serve_local_bridge runs on.
  std::vector<asio::any_io_executor> connection_executors;
  // Counts the connections whose tasks still run, so the runtime's end waits
  // for them (BridgeRuntime::open_tasks); null: not counted.
  std::shared_ptr<OpenTasks> open_connections;
  // How many connections the bridge holds open at once; 0: as many as the
  // process's open-file limit allows (a few thousand at most).
  std::size_t places = 0;
};

class BridgeRuntime;
// The broker's own wiring on its runtime: execute_cu_op,
// installer_scope_active and the pinned extension setting.
BridgeHost broker_bridge_host(BridgeRuntime& runtime);

// Process-wide; the first generated op_id is bridge-1.
std::atomic<std::uint64_t>& bridge_op_counter();

// Hands the operation to the blocking pool and awaits its result without a
// time limit. Never fails: a throw becomes a failed result whose output starts
// with "bridge task join error: ".
asio::awaitable<CuResult> run_cu_op_blocking(const BridgeHost& host, CuOp op, std::string op_id,
                                             std::optional<std::string> elev_sig);

// run_cu_op_blocking with a generated op_id "bridge-N" and no signature.
asio::awaitable<CuResult> run_bridge_op(const BridgeHost& host, CuOp op);

// The installer's job still holds at least one live process.
bool installer_scope_active();

}  // namespace agent_core
