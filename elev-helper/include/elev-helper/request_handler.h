// What the pipe server does with a well-framed request body.
#pragma once

#include <memory>
#include <string_view>

#include "elev-helper/pipe_server.h"

namespace elev {

// The answer's message to an admitted request whose verb had not started
// when the helper stopped.
inline constexpr std::string_view kStoppingRefusal = "refused: the elevation helper is stopping; the verb did not run";

// The handler of one server start (a HandlerFactory).
RequestHandler make_elev_request_handler(std::shared_ptr<const elevation::VerificationKey> key);

}  // namespace elev
