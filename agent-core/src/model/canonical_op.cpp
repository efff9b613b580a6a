#include "agent-core/canonical_op.h"

#include <charconv>
#include <type_traits>
#include <variant>

#include "common/json.h"

namespace agent_core {
namespace {

using common::json::append_quoted;

// Appends "name": with the separator that precedes every member but the first.
void member(std::string& out, std::string_view name, bool first = false) {
  if (!first) out += ',';
  append_quoted(out, name);
  out += ':';
}

void text_member(std::string& out, std::string_view name, std::string_view value, bool first = false) {
  member(out, name, first);
  append_quoted(out, value);
}

void bool_member(std::string& out, std::string_view name, bool value) {
  member(out, name);
  out += value ? "true" : "false";
}

void append_batch_act(std::string& out, const CuBatchAct& act) {
  out += '{';
  text_member(out, "element", act.element, true);
  text_member(out, "verb", act.verb);
  text_member(out, "value", act.value);
  out += '}';
}

void append_args(std::string& out, const CuObserve& op) { write_target_args(out, op.target); }
void append_args(std::string& out, const CuCapture& op) { write_target_args(out, op.target); }

void append_args(std::string& out, const CuAct& act) {
  out += "\"args\":{";
  text_member(out, "window", act.window, true);
  if (act.generation) {
    out += ',';
    write_generation(out, *act.generation);
  }
  text_member(out, "element", act.element);
  text_member(out, "verb", act.verb);
  text_member(out, "value", act.value);
  if (act.background) bool_member(out, "background", true);
  out += '}';
}

void append_args(std::string& out, const CuScript& script) {
  out += "\"args\":{";
  text_member(out, "script", script.script, true);
  out += '}';
}

void append_args(std::string& out, const CuLaunch& launch) {
  out += "\"args\":{";
  text_member(out, "app", launch.app, true);
  out += '}';
}

void append_args(std::string& out, const CuBatch& batch) {
  out += "\"args\":{";
  text_member(out, "window", batch.window, true);
  if (batch.generation) {
    out += ',';
    write_generation(out, *batch.generation);
  }
  member(out, "acts");
  out += '[';
  for (std::size_t i = 0; i < batch.acts.size(); ++i) {
    if (i > 0) out += ',';
    append_batch_act(out, batch.acts[i]);
  }
  out += "]}";
}

void append_args(std::string& out, const CuApplyChange& change) {
  out += "\"args\":{";
  text_member(out, "hive", change.hive, true);
  text_member(out, "subkey", change.subkey);
  text_member(out, "name", change.name);
  text_member(out, "kind", change.kind);
  text_member(out, "value", change.value);
  out += '}';
}

void append_args(std::string& out, const CuMacSetting& setting) {
  out += "\"args\":{";
  text_member(out, "domain", setting.domain, true);
  text_member(out, "key", setting.key);
  text_member(out, "kind", setting.kind);
  text_member(out, "value", setting.value);
  bool_member(out, "machine_scope", setting.machine_scope);
  out += '}';
}

void append_args(std::string& out, const CuServiceControl& control) {
  out += "\"args\":{";
  text_member(out, "service", control.service, true);
  text_member(out, "action", control.action == CuServiceAction::Stop ? "stop" : "start");
  out += '}';
}

void append_args(std::string& out, const CuRequestReboot& reboot) {
  out += "\"args\":{";
  text_member(out, "message", reboot.message, true);
  out += '}';
}

void append_args(std::string& out, const CuFinish& finish) {
  out += "\"args\":{";
  member(out, "ok", true);
  out += finish.ok ? "true" : "false";
  text_member(out, "text", finish.text);
  out += '}';
}

}  // namespace

void write_op_tag(std::string& out, CuOpKind kind) { text_member(out, "op", cu_op_tag(kind), true); }

void write_target_args(std::string& out, const CuTarget& target) {
  out += "\"args\":{";
  text_member(out, "window", target.window, true);
  out += '}';
}

void write_generation(std::string& out, std::uint64_t generation) {
  member(out, "generation", true);
  char digits[20];
  auto end = std::to_chars(digits, digits + sizeof digits, generation).ptr;
  out.append(digits, end);
}

std::string canonical_op_json(const CuOp& op) {
  std::string out = "{";
  write_op_tag(out, cu_op_kind(op));
  std::visit(
      [&out](const auto& payload) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(payload)>, CuListWindows>) {
          out += ',';
          append_args(out, payload);
        }
      },
      op);
  out += '}';
  return out;
}

}  // namespace agent_core
