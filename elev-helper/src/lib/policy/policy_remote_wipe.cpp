// Retirement of the machine through the RemoteWipe configuration service
// provider. PowerShell is started here rather than through the command runner:
// the wipe may run for a long time and must not be cut short by a time-out.
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>

#include "common/text.h"
#include "elev-helper/gate.h"
#include "elev-helper/handlers.h"
#include "elev-helper/policy_scripts.h"
#include "platform/process.h"

namespace elev {
namespace {

// After PowerShell has ended its pipes normally close at once; a process it
// left behind holding them must not keep the answer back for ever.
constexpr auto kDrainGrace = std::chrono::seconds(2);

// Reads the pipe to its end on a thread of its own, so that neither stream
// can fill up and stall PowerShell while the other is read.
std::future<std::string> drain(platform::PipeReader pipe) {
  std::promise<std::string> done;
  std::future<std::string> result = done.get_future();
  std::thread([pipe = std::move(pipe), done = std::move(done)]() mutable {
    std::string bytes;
    std::uint8_t buf[8192];
    for (;;) {
      auto n = pipe.read(buf);
      if (!n.ok() || *n == 0) break;
      bytes.append(reinterpret_cast<const char*>(buf), *n);
    }
    done.set_value(std::move(bytes));
  }).detach();
  return result;
}

std::string collect(std::future<std::string>& stream) {
  if (stream.wait_for(kDrainGrace) != std::future_status::ready) return {};
  return stream.get();
}


}  // namespace

ElevResponse handle_windows_remote_wipe(const ElevRequest&, const elevation::WindowsRemoteWipe& v) {
  if (!expiry_valid(v.expires_unix, kRemoteWipeHorizonSecs)) {
    return elevation::refused_response("refused: Windows retirement authorization expired or invalid");
  }
  auto spawned = platform::spawn_with_pipes(platform::ChildStart{
      "powershell.exe", {"-NoProfile", "-NonInteractive", "-Command", std::string(policy::kRemoteWipeScript)}, {}});
  if (!spawned.ok()) return elevation::refused_response("Windows RemoteWipe CSP could not be invoked: " + spawned.error().text);
  std::future<std::string> out = drain(std::move(spawned->stdout_pipe));
  std::future<std::string> err = drain(std::move(spawned->stderr_pipe));
  auto exit_code = spawned->process.wait();
  (void)collect(out);
  const std::string err_text(common::trim(common::utf8_lossy(collect(err))));
  if (!exit_code.ok()) return elevation::refused_response("Windows RemoteWipe CSP could not be invoked: " + exit_code.error().text);
  if (*exit_code == 0) {
    return ElevResponse{true, "Windows RemoteWipe CSP accepted the retirement request", std::nullopt};
  }
  return elevation::refused_response("Windows RemoteWipe CSP rejected the request: " + err_text);
}

}  // namespace elev
