// Stable element ids: an element keeps its id while its identity key (role,
// name and rank among its namesakes) recurs.
#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include "desktop/observation.h"

namespace desktop {

namespace {

std::string identity_key(std::string_view role, std::string_view name, std::uint32_t rank) {
  std::string key;
  key.reserve(role.size() + name.size() + 12);
  key.append(role);
  key.push_back('|');
  key.append(name);
  key.push_back('|');
  char digits[16];
  key.append(digits, std::to_chars(digits, digits + sizeof digits, rank).ptr);
  return key;
}

AddedElement added_copy(const UiElement& e, std::uint32_t id) {
  return AddedElement{e.name, e.role, e.source, e.rect, id, e.actionable};
}

}  // namespace

Observation number_elements(DesktopContext& context, std::vector<UiElement> elements) {
  std::unordered_map<std::string, std::uint32_t> rank_of_pair;
  rank_of_pair.reserve(elements.size());
  std::vector<std::string> keys;
  keys.reserve(elements.size());
  for (const UiElement& e : elements) {
    const std::uint32_t rank = ++rank_of_pair[element_pair_key(e.role, e.name)];
    keys.push_back(identity_key(e.role, e.name, rank));
  }

  std::unordered_map<std::string_view, std::uint32_t> previous_ids;
  previous_ids.reserve(context.entries.size());
  for (const ElementEntry& entry : context.entries) previous_ids.emplace(entry.key, entry.id);

  Observation observation;
  std::vector<ElementEntry> next;
  next.reserve(elements.size());
  std::unordered_set<std::string_view> new_keys;
  new_keys.reserve(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    std::uint32_t id;
    if (auto known = previous_ids.find(keys[i]); known != previous_ids.end()) {
      id = known->second;
      ++observation.unchanged;
    } else {
      id = ++context.last_id;
      observation.added.push_back(added_copy(elements[i], id));
    }
    next.push_back(ElementEntry{std::move(keys[i]), id, std::move(elements[i])});
    new_keys.insert(next.back().key);  // `next` never reallocates: reserved above
  }
  for (const ElementEntry& entry : context.entries) {
    if (!new_keys.contains(entry.key)) observation.removed.push_back(entry.id);
  }
  context.entries = std::move(next);
  return observation;
}

}  // namespace desktop
