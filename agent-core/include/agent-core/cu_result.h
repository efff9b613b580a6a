// The outcome of one computer-use operation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace agent_core {

// The executor sets only Ok and Failed; the other two exist for callers that
// judge an operation before it runs.
enum class CuStatus : std::uint8_t { Ok, Failed, Rejected, RequiresApproval };

// A change record; none of the operations the installer broker admits makes
// one.
struct CuChange {
  std::string target_kind;
  std::string target;
  std::string action;
  std::string before_state;
  std::string after_state;
  std::string rollback_status;
  bool elevated = false;
  friend bool operator==(const CuChange&, const CuChange&) = default;
};

struct CuResult {
  std::string op_id;
  CuStatus status = CuStatus::Ok;
  // Model-facing text: screen content, always fenced as untrusted.
  std::string wire;
  // The plain result of the operation, or the failure message.
  std::string output;
  std::optional<std::string> screenshot_b64;
  std::optional<CuChange> change;
  friend bool operator==(const CuResult&, const CuResult&) = default;
};

// A result as an operation starts it: ok, nothing filled in.
inline CuResult initial_cu_result(std::string op_id) {
  CuResult r;
  r.op_id = std::move(op_id);
  return r;
}

// The one failure form: status failed and the message as output; the wire
// text and the rest stay as they are.
inline void fail_result(CuResult& result, std::string_view message) {
  result.status = CuStatus::Failed;
  result.output = std::string(message);
}

}  // namespace agent_core
