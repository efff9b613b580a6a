#include "desktop/element_roles.h"

#include <gtest/gtest.h>

#include <string>

namespace desktop {
namespace {

TEST(ControlTypeRoles, EveryTypeOfTheVocabulary) {
  const char* expected[] = {
      "button",   "el",        "checkbox", "combobox",    "edit",   "hyperlink", "image",      "listitem",
      "list",     "menu",      "menubar",  "menuitem",    "el",     "radio",     "el",         "slider",
      "spinner",  "el",        "tab",      "tab",         "text",   "toolbar",   "el",         "tree",
      "treeitem", "custom",    "group",    "el",          "el",     "el",        "document",   "splitbutton",
      "window",   "pane",      "header",   "headeritem",  "table",  "titlebar",  "separator",
  };
  for (int i = 0; i < 39; ++i) {
    EXPECT_EQ(role_for_control_type(50000 + i), expected[i]) << 50000 + i;
  }
}

TEST(ControlTypeRoles, UnknownTypesAreEl) {
  for (int id : {0, -1, 49999, 50039, 50040, 60000}) EXPECT_EQ(role_for_control_type(id), "el") << id;
}

TEST(ClassNameRoles, FirstMatchingRuleWins) {
  struct Case {
    const char* cls;
    const char* role;
  } cases[] = {
      {"Button", "button"},
      {"RichEdit20W", "edit"},
      {"Edit", "edit"},
      {"Static", "text"},
      {"STATIC", "text"},
      {"StaticX", "el"},  // only the exact class is text
      {"ComboBoxEx32", "combobox"},
      {"ComboLBox", "el"},
      {"ListBox", "list"},
      {"SysListView32", "list"},
      {"SysTreeView32", "tree"},
      {"SysTabControl32", "tab"},
      {"SysHeader32", "el"},
      {"EditButton", "button"},  // button is tested before edit
      {"", "el"},
  };
  for (const Case& c : cases) EXPECT_EQ(role_for_class_name(c.cls), c.role) << c.cls;
}

TEST(ActionableRoles, ExactlyTheFourteen) {
  for (const char* role : {"button", "splitbutton", "tab", "menuitem", "edit", "password", "checkbox", "radio",
                           "hyperlink", "listitem", "combobox", "treeitem", "slider", "spinner"}) {
    EXPECT_TRUE(is_actionable_role(role)) << role;
  }
  for (const char* role : {"el", "text", "list", "tree", "menu", "custom", "Button", "button ", "", "window"}) {
    EXPECT_FALSE(is_actionable_role(role)) << role;
  }
}

TEST(StructuralRoles, TheTenDroppedByClipping) {
  for (const char* role :
       {"window", "titlebar", "pane", "document", "group", "image", "separator", "menubar", "toolbar", "menu"}) {
    EXPECT_TRUE(is_structural_role(role)) << role;
  }
  for (const char* role : {"menuitem", "text", "el", "list", "custom", "Window"}) {
    EXPECT_FALSE(is_structural_role(role)) << role;
  }
}

}  // namespace
}  // namespace desktop
