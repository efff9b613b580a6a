// interactive_installer_launch: the cloud may start one installer broker on
// the console desktop, for an installer named by its digest only.
#include <optional>
#include <string>

#include "actions/artifacts.h"
#include "common/installer_authorization.h"
#include "common/json.h"
#include "elev-helper/broker_launch.h"
#include "elev-helper/gate.h"
#include "elev-helper/handlers.h"

namespace elev {
namespace {

std::string endpoint_json(const BrokerEndpoint& e) {
  std::string out = "{\"broker_bind\":";
  common::json::append_quoted(out, e.bind);
  out += ",\"broker_token\":";
  common::json::append_quoted(out, e.token);
  out += '}';
  return out;
}

}  // namespace

ElevResponse handle_interactive_installer_launch(const ElevRequest& r, const elevation::InteractiveInstallerLaunch& v) {
  // The broker's own window, not the helper's general one: a broker started
  // outside it would refuse its authorization and spend the operation.
  if (!common::installer_authorization_in_window(v.expires_unix, common::installer_authorization_now())) {
    return elevation::refused_response("refused: interactive installer authorization expired or invalid");
  }
  if (auto fault = actions::interactive_installer_identity_fault(v.artifact_url, v.artifact_sha256,
                                                                 v.signer_thumbprint)) {
    return elevation::refused_response("refused: invalid interactive installer identity: " + std::string(*fault));
  }
  auto endpoint =
      launch_interactive_broker(r.op_id, v.artifact_url, v.artifact_sha256, v.signer_thumbprint, v.expires_unix);
  if (!endpoint.ok()) {
    return elevation::refused_response("interactive installer broker launch failed: " + endpoint.error().text);
  }
  return ElevResponse{true, endpoint_json(*endpoint), std::nullopt};
}

}  // namespace elev
