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

std::string bridge_response_body(std::uint16_t status, const common::json::Value& body) {
  std::string json;
  if (status == 204) return json;
  // Most answers are under a kilobyte or two: one allocation, no regrowth.
  json.reserve(2048);
  common::json::append(json, body);
  return json;
}

std::string bridge_response_head(std::uint16_t status, std::size_t body_length) {
  std::string head;
  head.reserve(256);
  head += "HTTP/1.1 ";
  head += std::to_string(status);
  head += ' ';
  head += bridge_reason_phrase(status);
  head +=
      "\r\nContent-Type: application/json"
      "\r\nAccess-Control-Allow-Origin: *"
      "\r\nAccess-Control-Allow-Methods: GET,POST,OPTIONS"
      "\r\nAccess-Control-Allow-Headers: Content-Type"
      "\r\nContent-Length: ";
  head += std::to_string(body_length);
  head += "\r\nConnection: close\r\n\r\n";
  return head;
}

std::string bridge_response_text(std::uint16_t status, const common::json::Value& body) {
  const std::string json = bridge_response_body(status, body);
  return bridge_response_head(status, json.size()) + json;
}

}  // namespace agent_core
