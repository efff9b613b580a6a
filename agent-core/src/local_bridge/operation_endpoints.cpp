#include "agent-core/bridge_envelope.h"
#include "agent-core/broker_clock.h"
#include "local_bridge/endpoints.h"

namespace agent_core {

namespace json = common::json;

namespace {

std::string text_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  const std::string* s = v ? v->as_string() : nullptr;
  return s ? *s : std::string();
}

json::Object refused_input() {
  return json::Object{
      {"ok", false},
      {"available", true},
      {"transport", kBridgeTransport},
      {"requiresLocalInputApproval", true},
      {"error", "desktop input rejected: allowInput was not true"},
      {"privacy", privacy_block()},
  };
}

asio::awaitable<json::Object> run_act(const json::Value& body, const BridgeHost& host) {
  const json::Value* allow = body.find("allowInput");
  if (!allow || !allow->as_bool() || !*allow->as_bool()) co_return refused_input();
  const json::Value* given = body.find("action");
  const json::Value action = given ? *given : json::Value(json::Object{});
  CuAct act;
  act.window = text_member(action, "window");
  act.element = text_member(action, "element");
  act.verb = text_member(action, "verb");
  act.value = text_member(action, "value");
  if (const json::Value* generation = action.find("generation")) act.generation = generation->as_u64();
  if (act.verb.empty()) co_return error_body("act requires action.verb");
  std::string verb = act.verb;
  CuOp op(std::move(act));
  const CuResult result = co_await run_bridge_op(host, std::move(op));
  json::Object context{
      {"acted", result.status == CuStatus::Ok},
      {"actionVerb", std::move(verb)},
      {"observationHash", fnv_label_value(result.wire)},
  };
  co_return op_result_body(result, json::Value(std::move(context)));
}

}  // namespace

asio::awaitable<json::Object> context_endpoint(const json::Value& body, const BridgeHost& host) {
  const json::Value* flag = body.find("includeScreenshot");
  const bool include_screenshot = flag && flag->as_bool() && *flag->as_bool();
  CuOp op(CuListWindows{});
  const CuResult result = co_await run_bridge_op(host, std::move(op));
  json::Object context{
      {"capturedAt", "unix:" + std::to_string(agent_core::broker_unix_now())},
      {"windowList", result.output},
      {"windowListHash", fnv_label_value(result.output)},
      {"ocrAttempted", false},
      {"screenshotAttempted", include_screenshot},
      {"screenshotCaptured", false},
  };
  if (include_screenshot) context.insert_or_assign("screenshotUnavailableReason", "call /run-op capture with a window");
  json::Object answer{
      {"ok", result.status == CuStatus::Ok},
      {"available", true},
      {"privacy", privacy_block()},
      {"context", std::move(context)},
  };
  add_bridge_constants(answer);
  co_return answer;
}

asio::awaitable<json::Object> run_op_endpoint(const json::Value& body, const BridgeHost& host) {
  const std::string op = text_member(body, "op");
  if (op == "list_windows") {
    CuOp list(CuListWindows{});
    const CuResult result = co_await run_bridge_op(host, std::move(list));
    json::Object context{{"windowList", result.output}, {"windowListHash", fnv_label_value(result.output)}};
    co_return op_result_body(result, json::Value(std::move(context)));
  }
  if (op == "observe") {
    CuOp observe(CuObserve{CuTarget{target_label(body)}});
    const CuResult result = co_await run_bridge_op(host, std::move(observe));
    json::Object context{
        {"observed", result.status == CuStatus::Ok},
        {"elements", result.wire},
        {"observationHash", fnv_label_value(result.wire)},
    };
    co_return op_result_body(result, json::Value(std::move(context)));
  }
  if (op == "capture") {
    CuOp capture(CuCapture{CuTarget{target_label(body)}});
    const CuResult result = co_await run_bridge_op(host, std::move(capture));
    const std::string shot = result.screenshot_b64.value_or(std::string());
    json::Object context{
        {"screenshotAttempted", true},
        {"screenshotCaptured", result.status == CuStatus::Ok && !shot.empty()},
        {"screenshotByteCount", json::Value(static_cast<std::uint64_t>(shot.size() * 3 / 4))},
        {"screenshotB64", shot},
        {"screenshotHash", fnv_label_value(shot)},
    };
    co_return op_result_body(result, json::Value(std::move(context)));
  }
  if (op == "act") co_return co_await run_act(body, host);
  co_return error_body("unsupported op: " + op);
}

}  // namespace agent_core
