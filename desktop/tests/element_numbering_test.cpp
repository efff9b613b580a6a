#include <gtest/gtest.h>

#include <string>

#include "desktop/observation.h"

namespace desktop {
namespace {

UiElement el(std::string role, std::string name, ScreenRect r = {10, 10, 20, 20}, std::string source = "uia") {
  return UiElement{std::move(name), std::move(role), std::move(source), r, true, std::nullopt};
}

std::vector<std::string> keys(const DesktopContext& c) {
  std::vector<std::string> out;
  for (const auto& e : c.entries) out.push_back(e.key);
  return out;
}

std::vector<std::uint32_t> ids(const DesktopContext& c) {
  std::vector<std::uint32_t> out;
  for (const auto& e : c.entries) out.push_back(e.id);
  return out;
}

std::vector<UiElement> window_with(std::initializer_list<std::pair<const char*, const char*>> role_names) {
  std::vector<UiElement> out;
  for (auto [role, name] : role_names) out.push_back(el(role, name));
  return out;
}

TEST(NumberElements, FirstObservationAddsEverythingInOrder) {
  DesktopContext c;
  std::vector<UiElement> list;
  list.push_back(el("button", "OK", {1, 2, 3, 4}, "win32"));
  list.push_back(el("edit", ""));
  list.push_back(el("button", "OK"));
  list[1].actionable = false;
  Observation o = number_elements(c, std::move(list));
  EXPECT_EQ(keys(c), (std::vector<std::string>{"button|OK|1", "edit||1", "button|OK|2"}));
  EXPECT_EQ(ids(c), (std::vector<std::uint32_t>{1, 2, 3}));
  ASSERT_EQ(o.added.size(), 3u);
  EXPECT_EQ(o.added[0], (AddedElement{"OK", "button", "win32", {1, 2, 3, 4}, 1, true}));
  EXPECT_EQ(o.added[1], (AddedElement{"", "edit", "uia", {10, 10, 20, 20}, 2, false}));
  EXPECT_TRUE(o.removed.empty());
  EXPECT_EQ(o.unchanged, 0u);
  EXPECT_EQ(c.last_id, 3u);
}

TEST(NumberElements, UnchangedWindowKeepsItsIds) {
  DesktopContext c;
  (void)number_elements(c, window_with({{"button", "OK"}, {"button", "OK"}}));
  // Source and position are not part of the key.
  std::vector<UiElement> again;
  again.push_back(el("button", "OK", {500, 500, 9, 9}, "win32"));
  again.push_back(el("button", "OK", {0, 0, 9, 9}, "popup"));
  Observation o = number_elements(c, std::move(again));
  EXPECT_TRUE(o.added.empty());
  EXPECT_TRUE(o.removed.empty());
  EXPECT_EQ(o.unchanged, 2u);
  EXPECT_EQ(ids(c), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(c.entries[0].element.source, "win32");  // the entries hold the new elements
}

TEST(NumberElements, RemainingNamesakeTakesOverTheFirstKey) {
  DesktopContext c;
  (void)number_elements(c, window_with({{"button", "OK"}, {"button", "OK"}, {"text", "hello"}}));
  Observation o = number_elements(c, window_with({{"button", "OK"}, {"text", "hello"}}));
  EXPECT_EQ(ids(c), (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(o.removed, (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(o.unchanged, 2u);
}

TEST(NumberElements, IdsAreNeverIssuedTwice) {
  DesktopContext c;
  (void)number_elements(c, window_with({{"button", "A"}, {"button", "B"}}));
  Observation gone = number_elements(c, window_with({{"button", "B"}}));
  EXPECT_EQ(gone.removed, (std::vector<std::uint32_t>{1}));
  Observation back = number_elements(c, window_with({{"button", "A"}, {"button", "B"}, {"button", "C"}}));
  ASSERT_EQ(back.added.size(), 2u);
  EXPECT_EQ(back.added[0].id, 3u);  // A comes back under a new id
  EXPECT_EQ(back.added[1].id, 4u);
  EXPECT_EQ(ids(c), (std::vector<std::uint32_t>{3, 2, 4}));
  EXPECT_EQ(c.last_id, 4u);
}

TEST(NumberElements, RemovedInPreviousOrderAndKeysCompareExactly) {
  DesktopContext c;
  (void)number_elements(c, window_with({{"button", "a"}, {"button", "b"}, {"button", "c"}}));
  Observation o = number_elements(c, window_with({{"button", "B"}, {"button", "b "}}));
  EXPECT_EQ(o.removed, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(o.added.size(), 2u);
  Observation empty = number_elements(c, {});
  EXPECT_EQ(empty.removed, (std::vector<std::uint32_t>{4, 5}));
  EXPECT_TRUE(c.entries.empty());
}

TEST(NumberElements, KeysWithSeparatorsInNamesStayDistinctPerPair) {
  // A name holding the separator cannot pass for a rank of another name.
  DesktopContext c;
  (void)number_elements(c, window_with({{"button", "x|1"}, {"button", "x"}, {"button", "x"}}));
  EXPECT_EQ(keys(c), (std::vector<std::string>{"button|x|1|1", "button|x|1", "button|x|2"}));
}

}  // namespace
}  // namespace desktop
