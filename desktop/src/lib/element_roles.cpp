#include "desktop/element_roles.h"

#include <array>
#include <string>

#include "common/text.h"

namespace desktop {

namespace {

// Control types 50000 to 50038 in id order.
constexpr std::array<std::string_view, 39> kControlTypeRoles = {
    "button",     "el",       "checkbox",    "combobox",  "edit",      "hyperlink", "image",
    "listitem",   "list",     "menu",        "menubar",   "menuitem",  "el",        "radio",
    "el",         "slider",   "spinner",     "el",        "tab",       "tab",       "text",
    "toolbar",    "el",       "tree",        "treeitem",  "custom",    "group",     "el",
    "el",         "el",       "document",    "splitbutton", "window",  "pane",      "header",
    "headeritem", "table",    "titlebar",    "separator",
};
constexpr std::int32_t kFirstControlType = 50000;

constexpr std::array<std::string_view, 14> kActionableRoles = {
    "button", "splitbutton", "tab",       "menuitem", "edit",     "password", "checkbox",
    "radio",  "hyperlink",   "listitem",  "combobox", "treeitem", "slider",   "spinner",
};

constexpr std::array<std::string_view, 10> kStructuralRoles = {
    "window", "titlebar", "pane", "document", "group", "image", "separator", "menubar", "toolbar", "menu",
};

template <std::size_t N>
bool contains_word(const std::array<std::string_view, N>& words, std::string_view role) {
  for (std::string_view w : words) {
    if (w == role) return true;
  }
  return false;
}

}  // namespace

std::string_view role_for_control_type(std::int32_t control_type) {
  if (control_type < kFirstControlType ||
      control_type >= kFirstControlType + static_cast<std::int32_t>(kControlTypeRoles.size())) {
    return "el";
  }
  return kControlTypeRoles[static_cast<std::size_t>(control_type - kFirstControlType)];
}

std::string_view role_for_class_name(std::string_view class_name) {
  const std::string lower = common::ascii_lower(class_name);
  auto has = [&](std::string_view part) { return lower.find(part) != std::string::npos; };
  if (has("button")) return "button";
  if (has("edit")) return "edit";
  if (lower == "static") return "text";
  if (has("combobox")) return "combobox";
  if (has("listbox")) return "list";
  if (has("syslistview")) return "list";
  if (has("systreeview")) return "tree";
  if (has("systabcontrol")) return "tab";
  return "el";
}

bool is_actionable_role(std::string_view role) { return contains_word(kActionableRoles, role); }

bool is_structural_role(std::string_view role) { return contains_word(kStructuralRoles, role); }

}  // namespace desktop
