#include "elev-helper/request_handler.h"

#include "elev-helper/gate.h"
#include "elevation-protocol/request.h"
#include "elevation-protocol/response.h"

namespace elev {

// One replay guard per server start: a restarted server forgets every op_id.
RequestHandler make_elev_request_handler(std::shared_ptr<const elevation::VerificationKey> key) {
  auto guard = std::make_shared<ReplayGuard>();
  return [key = std::move(key), guard](std::string_view body) {
    auto request = elevation::read_elev_request(body);
    // A body that does not read is answered without consulting the guard.
    if (!request.ok()) {
      return elevation::elev_response_json(elevation::refused_response("malformed request: " + request.error().text));
    }
    return elevation::elev_response_json(execute_elevated_request(request.value(), *key, *guard));
  };
}

}  // namespace elev
