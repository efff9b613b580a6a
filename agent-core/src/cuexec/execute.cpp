#include <exception>
#include <string>
#include <type_traits>

#include "agent-core/cu_execute.h"
#include "agent-core/installer_scope.h"
#include "cuexec/breaker.h"
#include "cuexec/desktop_port.h"
#include "cuexec/operations.h"

namespace agent_core {
namespace {

constexpr std::string_view kRootGoneText = "installer broker root identity is missing, exited, or has been replaced";
constexpr std::string_view kNotPermittedText = "installer broker permits only list_windows, observe, act, and finish";

bool admitted_in_scope(CuOpKind kind) {
  return kind == CuOpKind::ListWindows || kind == CuOpKind::Observe || kind == CuOpKind::Act ||
         kind == CuOpKind::Finish;
}

bool breaker_gated(CuOpKind kind) {
  return kind == CuOpKind::Act || kind == CuOpKind::RunReadonly || kind == CuOpKind::Launch ||
         kind == CuOpKind::Batch || kind == CuOpKind::ApplyChange || kind == CuOpKind::ServiceControl;
}

CuResult run_gated(std::string op_id, const CuOp& op) {
  CuResult result = initial_cu_result(std::move(op_id));
  const CuOpKind kind = cu_op_kind(op);

  // One reading of the scope holds for the whole operation.
  const bool configured = installer_scope_configured();
  const bool root_matches = configured && installer_root_matches();
  if (configured && !root_matches) {
    fail_result(result, kRootGoneText);
    return result;
  }
  if (configured && !admitted_in_scope(kind)) {
    fail_result(result, kNotPermittedText);
    return result;
  }

  DesktopPort& port = desktop_port();
  if (auto attached = port.attach_input_desktop(); !attached.ok()) {
    fail_result(result, "could not attach to the interactive input desktop: " + attached.error().text);
    return result;
  }
  if (auto mta = port.process_mta_failure()) {
    fail_result(result, "could not initialize the process COM MTA: " + *mta);
    return result;
  }
  if (breaker_gated(kind)) {
    if (auto refusal = breaker_refusal()) {
      fail_result(result, *refusal);
      return result;
    }
  }

  switch (kind) {
    case CuOpKind::ListWindows:
      run_list_windows(result);
      if (result.status == CuStatus::Ok) breaker_note_regrounding();
      break;
    case CuOpKind::Observe:
      run_observe(std::get<CuObserve>(op).target, result);
      if (result.status == CuStatus::Ok) breaker_note_regrounding();
      break;
    case CuOpKind::Act:
      if (run_act(std::get<CuAct>(op), result)) breaker_count_act(result.status == CuStatus::Failed);
      break;
    case CuOpKind::Finish:
      run_finish(result);
      break;
    default:
      // Outside an installer scope this executor has nothing else to run.
      fail_result(result, kNotPermittedText);
      break;
  }
  return result;
}

}  // namespace

CuResult execute_cu_op(std::string op_id, const CuOp& op, const std::optional<std::string>& /*elev_sig*/) {
  try {
    return run_gated(std::move(op_id), op);
  } catch (const CuFatalError&) {
    throw;
  } catch (const std::exception& e) {
    throw CuFatalError(e.what());
  }
}

}  // namespace agent_core
