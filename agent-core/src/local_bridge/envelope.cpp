#include "agent-core/bridge_envelope.h"

#include <cstdio>

#include "common/text.h"

namespace agent_core {

namespace json = common::json;

json::Value capabilities_value() {
  json::Array names;
  names.reserve(bridge_capabilities.size());
  for (std::string_view name : bridge_capabilities) names.emplace_back(name);
  return json::Value(std::move(names));
}

void add_bridge_constants(json::Object& body) {
  body.insert_or_assign("transport", json::Value(kBridgeTransport));
  body.insert_or_assign("protocolVersion", json::Value(kBridgeProtocolVersion));
  body.insert_or_assign("version", json::Value(kBridgeVersion));
  body.insert_or_assign("capabilities", capabilities_value());
}

json::Object permission_diagnostics() {
  return json::Object{
      {"blocked", false},
      {"platform", "windows"},
      {"screenCaptureUsable", true},
      {"visualEvidenceUsable", true},
      {"windowObservationUsable", true},
  };
}

json::Object privacy_block() {
  return json::Object{
      {"ocrText", "not_uploaded"},
      {"rawAppContent", "hash_only"},
      {"screenshots", "not_uploaded"},
      {"windowTitle", "hash_only"},
  };
}

json::Object error_body(std::string_view message) {
  return json::Object{
      {"available", true},
      {"error", message},
      {"ok", false},
      {"permissionDiagnostics", permission_diagnostics()},
      {"privacy", privacy_block()},
      {"transport", kBridgeTransport},
  };
}

json::Object op_result_body(const CuResult& result, json::Value context) {
  const bool ok = result.status == CuStatus::Ok;
  json::Object body{
      {"available", true},
      {"context", std::move(context)},
      {"error", ok ? json::Value() : json::Value(result.output)},
      {"ok", ok},
      {"output", result.output},
      {"permissionDiagnostics", permission_diagnostics()},
      {"privacy", privacy_block()},
      {"wire", result.wire},
  };
  add_bridge_constants(body);
  return body;
}

std::optional<std::string> fnv_label(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint32_t hash = 2166136261u;
  for (unsigned char byte : text) {
    hash ^= byte;
    hash *= 16777619u;
  }
  char label[10];
  std::snprintf(label, sizeof label, "h%08x", static_cast<unsigned>(hash));
  return std::string(label, 9);
}

json::Value fnv_label_value(std::string_view text) {
  auto label = fnv_label(text);
  return label ? json::Value(std::move(*label)) : json::Value();
}

std::string target_label(const json::Value& body) {
  const json::Value* candidate = body.find("window");
  if (!candidate) {
    if (const json::Value* action = body.find("action")) candidate = action->find("window");
  }
  const std::string* text = candidate ? candidate->as_string() : nullptr;
  if (!text || common::trim(*text).empty()) return "screen";
  return std::string(common::take_scalars(*text, 160));
}

std::string_view risk_name(RiskLevel level) {
  switch (level) {
    case RiskLevel::Safe: return "safe";
    case RiskLevel::Elevated: return "elevated";
    case RiskLevel::Destructive: return "destructive";
  }
  return "safe";
}

}  // namespace agent_core
