// BitLocker on drive C: and the escrow of its recovery password to Entra ID.
#include "actions/powershell.h"
#include "elev-helper/handlers.h"
#include "elev-helper/policy_scripts.h"
#include "policy_common.h"

namespace elev {

ElevResponse handle_enable_bitlocker(const ElevRequest&, const elevation::EnableBitlocker& v) {
  if (!expiry_valid(v.expires_unix)) {
    return elevation::refused_response("refused: BitLocker enablement authorization expired or invalid");
  }
  return policy::script_answer(actions::run_powershell(policy::kEnableBitlockerScript));
}

ElevResponse handle_escrow_bitlocker_recovery(const ElevRequest&, const elevation::EscrowBitlockerRecovery& v) {
  if (!expiry_valid(v.expires_unix)) {
    return elevation::refused_response("refused: BitLocker escrow authorization expired or invalid");
  }
  return policy::script_answer(actions::run_powershell(policy::kEscrowBitlockerScript));
}

}  // namespace elev
