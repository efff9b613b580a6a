#include <sodium.h>

#include <type_traits>

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "agent-core/bridge_envelope.h"
#include "agent-core/bridge_gateway.h"
#include "agent-core/bridge_router.h"
#include "agent-core/bridge_server.h"
#include "agent-core/bridge_stop.h"
#include "agent-core/bridge_token.h"
#include "common/hex.h"
#include "common/log.h"
#include "local_bridge/endpoints.h"
#include "local_bridge/limits.h"
#include "platform/env.h"

namespace agent_core {

namespace json = common::json;

namespace {

constexpr std::string_view kUnsupported = "unsupported endpoint";

// The SHA-256 of the token variable's whole value, so a caller that knows the
// token can tell it reached the broker it launched without the token coming
// back.
json::Value installer_broker_proof(const BridgeHost& host) {
  if (!host.scope_active || !host.scope_active()) return json::Value();
  const TokenVariable token = token_variable();
  if (!token.value || !token.valid_unicode) return json::Value();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.value->data()), token.value->size());
  return json::Value(common::hex_encode(digest));
}

json::Object status_body(const BridgeHost& host) {
  const bool stored = load_pairing_token().has_value();
  json::Object body{
      {"ok", true},
      {"available", true},
      {"platform", "windows"},
      {"permissionDiagnostics", permission_diagnostics()},
      {"privacy", privacy_block()},
      {"auth", json::Object{{"required", true},
                            {"configured", stored},
                            {"mode", stored ? "token_required" : "extension_pairing_required"},
                            {"pairingAvailable", !stored},
                            {"extensionId", host.extension_id}}},
      {"installerBrokerProof", installer_broker_proof(host)},
  };
  add_bridge_constants(body);
  return body;
}

bool token_accepted(const std::optional<std::string>& given) {
  const auto stored = load_pairing_token();
  return stored && given && constant_time_eq(*given, *stored);
}

// A large body is read on the parsing threads, so the I/O thread goes on
// serving its other connections meanwhile.
asio::any_io_executor parsing_executor(const BridgeHost& host) { return host.parsing ? host.parsing : host.blocking; }

template <auto Read>
using BodyReading = std::invoke_result_t<decltype(Read), std::string_view>;

template <auto Read>
asio::awaitable<BodyReading<Read>> read_on_pool(std::string_view body) {
  co_return Read(body);
}

// `Read` of the request's body: here for a small one, on the parsing threads
// for a large one.
template <auto Read>
asio::awaitable<BodyReading<Read>> read_body(const BridgeRequest& request, const BridgeHost& host) {
  const asio::any_io_executor parsing = parsing_executor(host);
  if (request.body.size() <= kBridgeInlineBodyBytes || !parsing) co_return Read(request.body);
  BodyReading<Read> read = co_await asio::co_spawn(parsing, read_on_pool<Read>(request.body), asio::use_awaitable);
  co_return read;
}

BridgeAnswer installer_stop(const BridgeHost& host) {
  if (!host.scope_active || !host.scope_active()) return answer(404, error_body(kUnsupported));
  if (signal_bridge_stop()) {
    common::log::info(kBridgeLogTarget, "installer broker stopping: the token holder asked it to stop");
  }
  return answer(200, json::Object{{"ok", true}, {"stopping", true}});
}

asio::awaitable<BridgeAnswer> installer_cu(const json::Value& body, const BridgeHost& host) {
  if (!host.scope_active || !host.scope_active()) co_return answer(404, error_body(kUnsupported));
  const json::Value* cu = body.find("cu");
  auto op = cu && !cu->is_null() ? read_cu_op(*cu) : common::Result<CuOp>(common::make_error(""));
  if (!op) co_return answer(400, error_body("installer broker request has no valid CuOp"));
  CuOp operation = std::move(op).value();
  const CuResult result = co_await run_bridge_op(host, std::move(operation));
  co_return answer(200, cu_result_json(result));
}

}  // namespace

std::optional<std::string> pinned_extension_id() {
  auto value = platform::get_env(kPinnedExtensionVar);
  if (!value) return std::string(kDefaultPinnedExtensionId);
  if (value->size() != 32) return std::nullopt;
  for (char c : *value) {
    if (c < 'a' || c > 'p') return std::nullopt;
  }
  return value;
}

json::Value read_bridge_body(std::string_view body) {
  if (body.empty()) return json::Value(json::Object{});
  auto parsed = json::parse(body);
  if (!parsed) return json::Value(json::Object{});
  return std::move(parsed).value();
}

namespace {

// The routes past the token check.
asio::awaitable<BridgeAnswer> route_token_holder(const BridgeRequest& request, const BridgeHost& host) {
  const json::Value body = co_await read_body<&read_bridge_body>(request, host);
  // Each awaited result is named before use: GCC 12 mishandles temporaries
  // that share a full expression with co_await.
  const std::string& path = request.path;
  if (path == "/context") {
    json::Object context = co_await context_endpoint(body, host);
    co_return answer(200, std::move(context));
  }
  if (path == "/run-op") {
    json::Object ran = co_await run_op_endpoint(body, host);
    co_return answer(200, std::move(ran));
  }
  if (path == "/installer-cu") {
    BridgeAnswer ran = co_await installer_cu(body, host);
    co_return ran;
  }
  if (path == "/installer-stop") co_return installer_stop(host);
  if (path == "/session-grant") co_return answer(200, accept_session_grant(body));
  if (path == "/run-job") {
    json::Object ran = co_await run_signed_job(body, host);
    co_return answer(200, std::move(ran));
  }
  co_return answer(404, error_body(kUnsupported));
}

}  // namespace

asio::awaitable<BridgeAnswer> route_bridge_request(const BridgeRequest& request, const BridgeHost& host) {
  if (request.method == "OPTIONS") co_return answer(204, json::Object{});
  if (request.method == "GET" && request.path == "/status") co_return answer(200, status_body(host));
  if (request.method != "POST") co_return answer(404, error_body(kUnsupported));
  // The token is found before any tree is built: only a caller that shows
  // it has its body read into one.
  if (request.path == "/pair") {
    if (!pairing_origin_trusted(request, host)) co_return pair_extension(request, std::nullopt, host);
    std::optional<std::string> offered = co_await read_body<&bridge_body_token>(request, host);
    co_return pair_extension(request, offered, host);
  }
  std::optional<std::string> given = co_await read_body<&bridge_body_token>(request, host);
  if (!token_accepted(given)) co_return answer(401, error_body("desktop agent token missing or invalid"));
  BridgeAnswer held = co_await route_token_holder(request, host);
  held.work = true;
  co_return held;
}

}  // namespace agent_core
