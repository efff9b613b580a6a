#include "elevation-protocol/rollback.h"

#include <array>
#include <optional>
#include <utility>

#include "common/hex.h"
#include "common/json.h"
#include "pull.h"

namespace elevation {

namespace json = common::json;
using common::Result;
using common::Status;

QualifiedRollbackItem rollback_item_from_snapshot(std::string subkey, std::string name, bool existed, std::uint32_t typ,
                                                  std::span<const std::uint8_t> bytes) {
  QualifiedRollbackItem item;
  item.subkey = std::move(subkey);
  item.name = std::move(name);
  item.existed = existed;
  if (existed) {
    item.typ = typ;
    item.bytes_hex = common::hex_encode(bytes);
  }
  return item;
}

std::string rollback_items_to_json(std::span<const QualifiedRollbackItem> items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    const QualifiedRollbackItem& item = items[i];
    if (i > 0) out += ',';
    out += "{\"subkey\":";
    json::append_quoted(out, item.subkey);
    out += ",\"name\":";
    json::append_quoted(out, item.name);
    out += item.existed ? ",\"existed\":true" : ",\"existed\":false";
    out += ",\"typ\":";
    out += std::to_string(item.typ);
    out += ",\"bytes_hex\":";
    json::append_quoted(out, item.bytes_hex);
    out += '}';
  }
  out += ']';
  return out;
}

namespace {

constexpr std::array<std::string_view, 5> kItemFields = {"subkey", "name", "existed", "typ", "bytes_hex"};

Status read_item_field(json::Reader& reader, QualifiedRollbackItem& item, std::size_t i) {
  std::optional<std::string> text;
  switch (i) {
    case 2: {
      auto b = pull_bool(reader);
      if (!b) return std::move(b).error();
      item.existed = *b;
      return common::ok_status();
    }
    case 3: {
      auto n = pull_u32(reader);
      if (!n) return std::move(n).error();
      item.typ = *n;
      return common::ok_status();
    }
    default: break;
  }
  if (auto st = pull_string_into(reader, text); !st) return st;
  std::string* slots[] = {&item.subkey, &item.name, nullptr, nullptr, &item.bytes_hex};
  *slots[i] = std::move(*text);
  return common::ok_status();
}

Result<QualifiedRollbackItem> read_item(json::Reader& reader) {
  QualifiedRollbackItem item;
  const auto next = reader.peek();
  if (next == json::Reader::Next::Array) {
    auto st = pull_fixed_array(reader, kItemFields.size(), "struct QualifiedRollbackItem with 5 elements",
                               [&](std::size_t i) { return read_item_field(reader, item, i); });
    if (!st) return std::move(st).error();
    return item;
  }
  if (next != json::Reader::Next::Object) return wrong_type_here(reader, "struct QualifiedRollbackItem");
  std::array<bool, kItemFields.size()> seen{};
  auto st = pull_object(reader, [&](const std::string& key) -> Status {
    for (std::size_t i = 0; i < kItemFields.size(); ++i) {
      if (key != kItemFields[i]) continue;
      if (seen[i]) return reader.error_here(json::duplicate_field(key));
      seen[i] = true;
      return read_item_field(reader, item, i);
    }
    return reader.error_here(json::unknown_field(key, json::expected_names(kItemFields)));
  });
  if (!st) return std::move(st).error();
  for (std::size_t i = 0; i < kItemFields.size(); ++i) {
    if (!seen[i]) return reader.error_here(json::missing_field(kItemFields[i]));
  }
  return item;
}

}  // namespace

Result<std::vector<QualifiedRollbackItem>> rollback_items_from_json(std::string_view text) {
  json::Reader reader(text);
  if (reader.peek() != json::Reader::Next::Array) return wrong_type_here(reader, "a sequence");
  std::vector<QualifiedRollbackItem> items;
  if (auto st = reader.begin_array(); !st) return std::move(st).error();
  for (;;) {
    auto more = reader.has_next_element();
    if (!more) return std::move(more).error();
    if (!*more) break;
    auto item = read_item(reader);
    if (!item) return std::move(item).error();
    items.push_back(std::move(*item));
  }
  if (auto st = reader.finish(); !st) return std::move(st).error();
  return items;
}

}  // namespace elevation
