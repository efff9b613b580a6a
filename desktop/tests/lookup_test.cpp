#include <gtest/gtest.h>

#include "desktop/lookup.h"

namespace desktop {
namespace {

ElementEntry entry(std::uint32_t id, std::string name, bool actionable) {
  ElementEntry e;
  e.id = id;
  e.element.name = std::move(name);
  e.element.role = "button";
  e.element.actionable = actionable;
  e.element.rect = ScreenRect{0, 0, 10, 10};
  return e;
}

TEST(Lookup, ResolutionOrder) {
  DesktopContext context;
  context.entries = {entry(1, "OK", false), entry(2, "OK", true),      entry(3, "Save As", true),
                     entry(4, "e12", true), entry(5, "Instal", false), entry(6, "Installer options", true)};
  struct Case {
    const char* reference;
    std::optional<std::uint32_t> want;
  } cases[] = {
      {"OK", 2},                    // exact name, the actionable one first
      {"Save", 3},                  // part of a name
      {"save as", 3},               // no exact or part match: fuzzy (case folded)
      {"e12", std::nullopt},        // an id never matches by name
      {"e3", 3},                    // by id
      {"Instal", 5},                // exact beats an actionable part-of-name match
      {"", 2},                      // every name contains the empty text
      {"Zebra crossing", std::nullopt},
  };
  for (const Case& c : cases) {
    const ElementEntry* found = resolve_element_reference(context, c.reference);
    std::optional<std::uint32_t> got;
    if (found != nullptr) got = found->id;
    EXPECT_EQ(got, c.want) << c.reference;
  }
}

}  // namespace
}  // namespace desktop
