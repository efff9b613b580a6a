#include "elev-helper/request_handler.h"

#include "elev-helper/gate.h"
#include "elevation-protocol/request.h"
#include "elevation-protocol/response.h"

namespace elev {

// One replay guard per server start: a restarted server forgets every op_id.
RequestHandler make_elev_request_handler(std::shared_ptr<const elevation::VerificationKey> key) {
  auto guard = std::make_shared<ReplayGuard>();
  return [key = std::move(key), guard](std::string_view body) -> Answer {
    auto request = elevation::read_elev_request(body);
    // A body that does not read is answered without consulting the guard.
    if (!request.ok()) {
      return elevation::elev_response_json(elevation::refused_response("malformed request: " + request.error().text));
    }
    // Refused at once where it arrived; only an admitted request's verb,
    // which may block, is run apart.
    if (auto refusal = admit_elevated_request(request.value(), *key, *guard)) {
      return elevation::elev_response_json(*refusal);
    }
    // A stop that comes before the verb has started refuses it: the caller
    // learns that nothing was done, and may ask the restarted helper again.
    return Answer::run(
        [admitted = std::make_shared<const elevation::ElevRequest>(std::move(request).value())] {
          return elevation::elev_response_json(run_admitted_request(*admitted));
        },
        elevation::elev_response_json(elevation::refused_response(std::string(kStoppingRefusal))));
  };
}

}  // namespace elev
