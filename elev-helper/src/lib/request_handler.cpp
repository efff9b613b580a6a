#include "elev-helper/request_handler.h"

namespace elev {

// Every well-framed request is refused until the request gate serves the pipe.
RequestHandler make_elev_request_handler(std::shared_ptr<const elevation::VerificationKey> /*key*/) {
  return [](std::string_view) { return std::string(R"({"ok":false,"message":"refused: not available","change":null})"); };
}

}  // namespace elev
