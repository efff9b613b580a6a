// The pieces every answer of the local bridge is built from: the constants,
// the error and operation-result envelopes, the fixed diagnostics and privacy
// blocks, and the short labels that stand for screen text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent-core/cu_job.h"
#include "agent-core/cu_result.h"
#include "common/json.h"

namespace agent_core {

inline constexpr std::string_view kBridgeTransport = "desktop_agent_loopback";
inline constexpr std::uint64_t kBridgeProtocolVersion = 1;
inline constexpr std::string_view kBridgeVersion = "0.2.13";

inline constexpr std::array<std::string_view, 16> bridge_capabilities = {
    "status",
    "local_app_context",
    "screen_capture_metadata",
    "screen_capture_b64",
    "input_action",
    "unified_cu_op",
    "unified_cu_result",
    "unified_cu_run_readonly",
    "unified_cu_act",
    "unified_cu_batch",
    "signed_session_grant",
    "signed_cu_job",
    "gateway_compatible_cu_job",
    "unified_cu_finish",
    "coordinate_selector_at_xy",
    "windows_accessibility_adapter",
};

common::json::Value capabilities_value();
// Adds transport, protocolVersion, version and capabilities.
void add_bridge_constants(common::json::Object& body);

common::json::Object permission_diagnostics();
common::json::Object privacy_block();
common::json::Object error_body(std::string_view message);
common::json::Object op_result_body(const CuResult& result, common::json::Value context);

// "h" and the 32-bit FNV-1a of the bytes in eight lowercase hex digits;
// nothing for the empty text.
std::optional<std::string> fnv_label(std::string_view text);
// fnv_label as it enters an answer: null for nothing.
common::json::Value fnv_label_value(std::string_view text);

// The window an observe or capture request names: body.window, else
// body.action.window, up to 160 characters; "screen" when there is none.
std::string target_label(const common::json::Value& body);

std::string_view risk_name(RiskLevel level);

}  // namespace agent_core
