// The bridge on the address in KX_LOCAL_BRIDGE_BIND, with an executor that
// does nothing and an installer scope that is always alive, so a load run
// measures the transport, the router and the hand-off alone. Runs until it
// is killed or `seconds` (first argument, default 120) have passed; the
// second argument, when given, is the number of I/O threads.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "agent-core/bridge_runtime.h"
#include "agent-core/bridge_server.h"

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 120;
  agent_core::BridgeRuntime runtime(argc > 2 ? std::atoi(argv[2]) : 0);
  auto host = std::make_shared<agent_core::BridgeHost>();
  host->blocking = runtime.blocking();
  host->parsing = runtime.parsing();
  if (std::getenv("BENCH_STRANDS") == nullptr) host->connection_executors = runtime.io_executors();
  host->execute = [](const std::string& op_id, const agent_core::CuOp&, const std::optional<std::string>&) {
    agent_core::CuResult result;
    result.op_id = op_id;
    return result;
  };
  host->scope_active = [] { return true; };
  host->extension_id = "abcdefghijklmnopabcdefghijklmnop";
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread timer([stop, seconds] {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop->store(true);
  });
  timer.detach();
  auto served = runtime.block_on(agent_core::serve_local_bridge(stop, host));
  if (!served.ok()) {
    std::fprintf(stderr, "%s\n", served.error().text.c_str());
    return 1;
  }
  return 0;
}
