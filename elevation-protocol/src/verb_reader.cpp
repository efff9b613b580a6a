// Reading a verb: the verb object is scanned whole first (its tag may stand
// anywhere), so scan faults and tag faults come before field faults, which
// come in member order, before the missing fields in declaration order.
#include <array>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "content.h"
#include "elevation-protocol/request.h"
#include "field_readers.h"
#include "pull.h"
#include "verb_fields.h"

namespace elevation {

namespace json = common::json;
using common::Error;
using common::make_error;
using common::Result;

namespace {

template <typename T>
constexpr bool kOptional = false;
template <typename T>
constexpr bool kOptional<std::optional<T>> = true;

template <typename P>
Result<Verb> payload_from_members(const std::vector<ContentMember>& members) {
  P payload{};
  std::array<bool, kFieldCount<P>> seen{};
  for (const ContentMember& m : members) {
    std::optional<Error> fault;
    for_each_field<P>([&](std::size_t i, const auto& f) {
      if (fault || f.name != m.key) return;
      if (seen[i]) {
        fault = make_error(json::duplicate_field(f.name));
        return;
      }
      seen[i] = true;
      if (auto st = read_field(m.value, payload.*(f.member)); !st) fault = std::move(st).error();
    });
    if (fault) return std::move(*fault);
  }
  std::optional<Error> missing;
  for_each_field<P>([&](std::size_t i, const auto& f) {
    using T = std::remove_cvref_t<decltype(payload.*(f.member))>;
    if (!missing && !seen[i] && !kOptional<T>) missing = make_error(json::missing_field(f.name));
  });
  if (missing) return std::move(*missing);
  return Verb{std::move(payload)};
}

std::string elements_text(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " element" : " elements");
}

template <typename P>
Result<Verb> payload_from_items(const std::vector<Content>& items) {
  P payload{};
  constexpr std::size_t n = kFieldCount<P>;
  std::optional<Error> fault;
  for_each_field<P>([&](std::size_t i, const auto& f) {
    if (fault) return;
    if (i >= items.size()) {
      fault = make_error(json::invalid_length(
          i, "struct variant Verb::" + std::string(Payload<P>::name) + " with " + elements_text(n)));
      return;
    }
    if (auto st = read_field(items[i], payload.*(f.member)); !st) fault = std::move(st).error();
  });
  if (fault) return std::move(*fault);
  if (items.size() > n) return make_error(json::invalid_length(items.size(), elements_text(n) + " in sequence"));
  return Verb{std::move(payload)};
}

using MembersReader = Result<Verb> (*)(const std::vector<ContentMember>&);
using ItemsReader = Result<Verb> (*)(const std::vector<Content>&);

template <std::size_t... I>
constexpr auto members_readers(std::index_sequence<I...>) {
  return std::array<MembersReader, kVerbCount>{&payload_from_members<std::variant_alternative_t<I, Verb>>...};
}
template <std::size_t... I>
constexpr auto items_readers(std::index_sequence<I...>) {
  return std::array<ItemsReader, kVerbCount>{&payload_from_items<std::variant_alternative_t<I, Verb>>...};
}
constexpr auto kFromMembers = members_readers(std::make_index_sequence<kVerbCount>{});
constexpr auto kFromItems = items_readers(std::make_index_sequence<kVerbCount>{});

// The tag's value: a string naming one of the 23 verbs.
Result<std::size_t> read_tag(json::Reader& reader) {
  if (reader.peek() != json::Reader::Next::String) return wrong_type_here(reader, "variant identifier");
  auto value = reader.read_value();
  if (!value) return std::move(value).error();
  const std::string& tag = *value->as_string();
  for (std::size_t i = 0; i < kVerbTags.size(); ++i) {
    if (kVerbTags[i] == tag) return i;
  }
  return reader.error_here(json::unknown_variant(tag, json::expected_names(kVerbTags)));
}

Result<Verb> positioned(const json::Reader& reader, Result<Verb> verb) {
  if (verb) return verb;
  return reader.error_here(verb.error().text);
}

Result<Verb> read_verb_object(json::Reader& reader) {
  if (auto st = reader.begin_object(); !st) return std::move(st).error();
  std::optional<std::size_t> tag;
  std::vector<ContentMember> members;
  for (;;) {
    auto key = reader.next_key();
    if (!key) return std::move(key).error();
    if (!key->has_value()) break;
    if (**key == "verb") {
      if (tag) return reader.error_here(json::duplicate_field("verb"));
      auto t = read_tag(reader);
      if (!t) return std::move(t).error();
      tag = *t;
      continue;
    }
    auto value = read_content(reader);
    if (!value) return std::move(value).error();
    members.push_back(ContentMember{std::move(**key), std::move(*value)});
  }
  if (!tag) return reader.error_here(json::missing_field("verb"));
  return positioned(reader, kFromMembers[*tag](members));
}

Result<Verb> read_verb_array(json::Reader& reader) {
  if (auto st = reader.begin_array(); !st) return std::move(st).error();
  auto more = reader.has_next_element();
  if (!more) return std::move(more).error();
  if (!*more) return reader.error_here(json::missing_field("verb"));
  auto tag = read_tag(reader);
  if (!tag) return std::move(tag).error();
  std::vector<Content> items;
  for (;;) {
    more = reader.has_next_element();
    if (!more) return std::move(more).error();
    if (!*more) break;
    auto value = read_content(reader);
    if (!value) return std::move(value).error();
    items.push_back(std::move(*value));
  }
  return positioned(reader, kFromItems[*tag](items));
}

}  // namespace

Result<Verb> read_verb(json::Reader& reader) {
  switch (reader.peek()) {
    case json::Reader::Next::Object: return read_verb_object(reader);
    case json::Reader::Next::Array: return read_verb_array(reader);
    default: break;
  }
  return wrong_type_here(reader, "internally tagged enum Verb");
}

}  // namespace elevation
