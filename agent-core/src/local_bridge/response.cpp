#include "agent-core/bridge_server.h"

namespace agent_core {

std::string_view bridge_reason_phrase(std::uint16_t status) {
  switch (status) {
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    default: return "OK";
  }
}

std::string bridge_response_text(std::uint16_t status, const common::json::Value& body) {
  std::string json;
  json.reserve(128);
  if (status != 204) common::json::append(json, body);
  std::string out;
  out.reserve(json.size() + 256);
  out += "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += bridge_reason_phrase(status);
  out +=
      "\r\nContent-Type: application/json"
      "\r\nAccess-Control-Allow-Origin: *"
      "\r\nAccess-Control-Allow-Methods: GET,POST,OPTIONS"
      "\r\nAccess-Control-Allow-Headers: Content-Type"
      "\r\nContent-Length: ";
  out += std::to_string(json.size());
  out += "\r\nConnection: close\r\n\r\n";
  out += json;
  return out;
}

}  // namespace agent_core
