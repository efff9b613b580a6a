#include <array>
#include <type_traits>
#include <utility>
#include <vector>

#include "agent-core/cu_op.h"
#include "model/record_reader.h"

namespace agent_core {
namespace model {

using common::make_error;
using common::Status;

constexpr std::array<std::string_view, 2> kServiceActions = {"start", "stop"};

template <>
struct FieldReader<CuServiceAction> {
  static Status read(const json::Value& v, CuServiceAction& out, Source src) {
    // Inside "args", {"stop":{}} counts as {"stop":null}.
    common::Result<std::size_t> index = read_variant(v, kServiceActions, src == Source::Args);
    if (!index) return std::move(index).error();
    out = static_cast<CuServiceAction>(*index);
    return common::ok_status();
  }
};

namespace {

constexpr std::array kTargetFields = {field<&CuTarget::window>("window", true)};
constexpr RecordRule<CuTarget> kTarget{"struct CuTarget", "struct CuTarget with 1 element", kTargetFields};

constexpr std::array kActFields = {
    field<&CuAct::window>("window", true),     field<&CuAct::generation>("generation", false),
    field<&CuAct::element>("element", true),   field<&CuAct::verb>("verb", true),
    field<&CuAct::value>("value", false),      field<&CuAct::background>("background", false),
};
constexpr RecordRule<CuAct> kAct{"struct CuAct", "struct CuAct with 6 elements", kActFields};

constexpr std::array kScriptFields = {field<&CuScript::script>("script", true)};
constexpr RecordRule<CuScript> kScript{"struct CuScript", "struct CuScript with 1 element", kScriptFields};

constexpr std::array kLaunchFields = {field<&CuLaunch::app>("app", true)};
constexpr RecordRule<CuLaunch> kLaunch{"struct CuLaunch", "struct CuLaunch with 1 element", kLaunchFields};

constexpr std::array kBatchActFields = {
    field<&CuBatchAct::element>("element", true),
    field<&CuBatchAct::verb>("verb", true),
    field<&CuBatchAct::value>("value", false),
};
constexpr RecordRule<CuBatchAct> kBatchAct{"struct CuBatchAct", "struct CuBatchAct with 3 elements",
                                           kBatchActFields};

}  // namespace

template <>
struct FieldReader<std::vector<CuBatchAct>> {
  static Status read(const json::Value& v, std::vector<CuBatchAct>& out, Source src) {
    const json::Array* array = v.as_array();
    if (!array) return make_error(json::invalid_type(json::describe(v), "a sequence"));
    out.clear();
    out.reserve(array->size());
    for (const json::Value& element : *array) {
      if (Status st = store(read_record(element, kBatchAct, src), out.emplace_back()); !st) return st;
    }
    return common::ok_status();
  }
};

namespace {

constexpr std::array kBatchFields = {
    field<&CuBatch::window>("window", true),
    field<&CuBatch::generation>("generation", false),
    field<&CuBatch::acts>("acts", true),
};
constexpr RecordRule<CuBatch> kBatch{"struct CuBatch", "struct CuBatch with 3 elements", kBatchFields};

constexpr std::array kApplyChangeFields = {
    field<&CuApplyChange::hive>("hive", true), field<&CuApplyChange::subkey>("subkey", true),
    field<&CuApplyChange::name>("name", true), field<&CuApplyChange::kind>("kind", true),
    field<&CuApplyChange::value>("value", false),
};
constexpr RecordRule<CuApplyChange> kApplyChange{"struct CuApplyChange", "struct CuApplyChange with 5 elements",
                                                 kApplyChangeFields};

constexpr std::array kMacSettingFields = {
    field<&CuMacSetting::domain>("domain", true), field<&CuMacSetting::key>("key", true),
    field<&CuMacSetting::kind>("kind", true),     field<&CuMacSetting::value>("value", false),
    field<&CuMacSetting::machine_scope>("machine_scope", false),
};
constexpr RecordRule<CuMacSetting> kMacSetting{"struct CuMacSetting", "struct CuMacSetting with 5 elements",
                                               kMacSettingFields};

constexpr std::array kServiceControlFields = {
    field<&CuServiceControl::service>("service", true),
    field<&CuServiceControl::action>("action", true),
};
constexpr RecordRule<CuServiceControl> kServiceControl{
    "struct CuServiceControl", "struct CuServiceControl with 2 elements", kServiceControlFields};

// Records with only defaulted fields never report a short array, so their
// length texts are never shown.
constexpr std::array kRequestRebootFields = {field<&CuRequestReboot::message>("message", false)};
constexpr RecordRule<CuRequestReboot> kRequestReboot{"struct CuRequestReboot", "struct CuRequestReboot with 1 element",
                                                     kRequestRebootFields};

constexpr std::array kFinishFields = {
    field<&CuFinish::ok>("ok", false),
    field<&CuFinish::text>("text", false),
};
constexpr RecordRule<CuFinish> kFinish{"struct CuFinish", "struct CuFinish with 2 elements", kFinishFields};

constexpr std::string_view kCuOpExpected = "adjacently tagged enum CuOp";

template <typename Op, typename Payload>
common::Result<CuOp> read_as(const json::Value& v, const RecordRule<Payload>& rule, Source src) {
  common::Result<Payload> payload = read_record(v, rule, src);
  if (!payload) return std::move(payload).error();
  if constexpr (std::is_same_v<Op, Payload>) {
    return CuOp(std::in_place_type<Op>, std::move(*payload));
  } else {
    return CuOp(std::in_place_type<Op>, Op{std::move(*payload)});
  }
}

common::Result<CuOp> read_payload(CuOpKind kind, const json::Value& v, Source src) {
  switch (kind) {
    case CuOpKind::ListWindows:
      if (!v.is_null()) return make_error(json::invalid_type(json::describe(v), "unit variant CuOp::ListWindows"));
      return CuOp(CuListWindows{});
    case CuOpKind::Observe: return read_as<CuObserve>(v, kTarget, src);
    case CuOpKind::Capture: return read_as<CuCapture>(v, kTarget, src);
    case CuOpKind::Act: return read_as<CuAct>(v, kAct, src);
    case CuOpKind::RunReadonly: return read_as<CuScript>(v, kScript, src);
    case CuOpKind::Launch: return read_as<CuLaunch>(v, kLaunch, src);
    case CuOpKind::Batch: return read_as<CuBatch>(v, kBatch, src);
    case CuOpKind::ApplyChange: return read_as<CuApplyChange>(v, kApplyChange, src);
    case CuOpKind::MacSetting: return read_as<CuMacSetting>(v, kMacSetting, src);
    case CuOpKind::ServiceControl: return read_as<CuServiceControl>(v, kServiceControl, src);
    case CuOpKind::RequestReboot: return read_as<CuRequestReboot>(v, kRequestReboot, src);
    case CuOpKind::Finish: return read_as<CuFinish>(v, kFinish, src);
  }
  return make_error(json::invalid_type(json::describe(v), kCuOpExpected));  // not reached
}

// {"op": tag, "args": payload}; other members are skipped. A missing "op" is
// reported before anything else, and the tag before the payload.
common::Result<CuOp> read_object_form(const json::Object& object) {
  auto tag = object.find("op");
  if (tag == object.end()) return make_error(json::missing_field("op"));
  common::Result<std::size_t> index = read_variant(tag->second, kCuOpTags, false);
  if (!index) return std::move(index).error();
  auto kind = static_cast<CuOpKind>(*index);
  auto args = object.find("args");
  if (args == object.end()) {
    if (kind == CuOpKind::ListWindows) return CuOp(CuListWindows{});
    return make_error(json::missing_field("args"));
  }
  return read_payload(kind, args->second, Source::Args);
}

// [tag, payload]: the tag must be a plain string here.
common::Result<CuOp> read_array_form(const json::Array& array) {
  if (array.empty()) return make_error(json::invalid_length(0, kCuOpExpected));
  const std::string* tag = array[0].as_string();
  if (!tag) return make_error(json::invalid_type(json::describe(array[0]), "variant identifier"));
  common::Result<std::size_t> index = variant_index(*tag, kCuOpTags);
  if (!index) return std::move(index).error();
  if (array.size() == 1) return make_error(json::invalid_length(1, kCuOpExpected));
  common::Result<CuOp> op = read_payload(static_cast<CuOpKind>(*index), array[1], Source::Direct);
  if (op && array.size() > 2) return make_error(json::invalid_length(array.size(), kFewerElements));
  return op;
}

}  // namespace
}  // namespace model

common::Result<CuOp> read_cu_op(const common::json::Value& value) {
  if (const auto* object = value.as_object()) return model::read_object_form(*object);
  if (const auto* array = value.as_array()) return model::read_array_form(*array);
  return common::make_error(common::json::invalid_type(common::json::describe(value), model::kCuOpExpected));
}

}  // namespace agent_core
