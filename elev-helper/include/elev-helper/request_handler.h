// What the pipe server does with a well-framed request body.
#pragma once

#include <memory>

#include "elev-helper/pipe_server.h"

namespace elev {

// The handler of one server start (a HandlerFactory).
RequestHandler make_elev_request_handler(std::shared_ptr<const elevation::VerificationKey> key);

}  // namespace elev
