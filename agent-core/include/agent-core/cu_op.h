// Computer-use operations: the records an installer request or a signed job
// carries, read from an already parsed JSON value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace agent_core {

// Payload of observe and capture.
struct CuTarget {
  std::string window;
  friend bool operator==(const CuTarget&, const CuTarget&) = default;
};

struct CuAct {
  std::string window;
  // Generation of the desktop context that issued the element ids; none when
  // the act names no generation.
  std::optional<std::uint64_t> generation;
  std::string element;  // "e<n>", "@x,y" or a text the element lookup resolves
  std::string verb;
  std::string value;
  bool background = false;
  friend bool operator==(const CuAct&, const CuAct&) = default;
};

struct CuScript {
  std::string script;
  friend bool operator==(const CuScript&, const CuScript&) = default;
};

struct CuLaunch {
  std::string app;
  friend bool operator==(const CuLaunch&, const CuLaunch&) = default;
};

struct CuBatchAct {
  std::string element;
  std::string verb;
  std::string value;
  friend bool operator==(const CuBatchAct&, const CuBatchAct&) = default;
};

struct CuBatch {
  std::string window;
  std::optional<std::uint64_t> generation;
  std::vector<CuBatchAct> acts;
  friend bool operator==(const CuBatch&, const CuBatch&) = default;
};

struct CuApplyChange {
  std::string hive;
  std::string subkey;
  std::string name;
  std::string kind;
  std::string value;
  friend bool operator==(const CuApplyChange&, const CuApplyChange&) = default;
};

struct CuMacSetting {
  std::string domain;
  std::string key;
  std::string kind;
  std::string value;
  bool machine_scope = false;
  friend bool operator==(const CuMacSetting&, const CuMacSetting&) = default;
};

enum class CuServiceAction : std::uint8_t { Start, Stop };

struct CuServiceControl {
  std::string service;
  CuServiceAction action = CuServiceAction::Start;
  friend bool operator==(const CuServiceControl&, const CuServiceControl&) = default;
};

struct CuRequestReboot {
  std::string message;
  friend bool operator==(const CuRequestReboot&, const CuRequestReboot&) = default;
};

struct CuFinish {
  bool ok = false;
  std::string text;
  friend bool operator==(const CuFinish&, const CuFinish&) = default;
};

// observe and capture share their payload, so each gets a type of its own
// to keep the alternatives of CuOp distinct.
struct CuListWindows {
  friend bool operator==(const CuListWindows&, const CuListWindows&) = default;
};
struct CuObserve {
  CuTarget target;
  friend bool operator==(const CuObserve&, const CuObserve&) = default;
};
struct CuCapture {
  CuTarget target;
  friend bool operator==(const CuCapture&, const CuCapture&) = default;
};

// One operation. The alternative index is the operation's number, which is
// also the order of dispatch and of the canonical writer.
using CuOp = std::variant<CuListWindows,     // 0 list_windows
                          CuObserve,         // 1 observe
                          CuCapture,         // 2 capture
                          CuAct,             // 3 act
                          CuScript,          // 4 run_readonly
                          CuLaunch,          // 5 launch
                          CuBatch,           // 6 batch
                          CuApplyChange,     // 7 apply_change
                          CuMacSetting,      // 8 mac_setting
                          CuServiceControl,  // 9 service_control
                          CuRequestReboot,   // 10 request_reboot
                          CuFinish>;         // 11 finish

enum class CuOpKind : std::uint8_t {
  ListWindows,
  Observe,
  Capture,
  Act,
  RunReadonly,
  Launch,
  Batch,
  ApplyChange,
  MacSetting,
  ServiceControl,
  RequestReboot,
  Finish,
};

// The tags on the wire, indexed by CuOpKind.
inline constexpr std::array<std::string_view, 12> kCuOpTags = {
    "list_windows", "observe", "capture",         "act",            "run_readonly",   "launch",
    "batch",        "apply_change", "mac_setting", "service_control", "request_reboot", "finish"};

inline CuOpKind cu_op_kind(const CuOp& op) { return static_cast<CuOpKind>(op.index()); }
inline std::string_view cu_op_tag(CuOpKind kind) { return kCuOpTags[static_cast<std::size_t>(kind)]; }

// Reads an operation from its object form {"op": tag, "args": payload} or its
// array form [tag, payload]. The error text is the reading message, which
// callers may pass on to the peer.
common::Result<CuOp> read_cu_op(const common::json::Value& value);

// True when the operation drives the desktop's user interface, so that it
// needs a grant of at least elevated: launch, an act whose verb is not exactly
// "read_state", and a batch holding at least one such act.
bool op_changes_desktop(const CuOp& op);

}  // namespace agent_core
