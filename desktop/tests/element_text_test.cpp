#include <gtest/gtest.h>

#include <string>

#include "desktop/observation.h"
#include "desktop/screen_text.h"

namespace desktop {
namespace {

ElementEntry entry(std::uint32_t id, std::string role, std::string name, ScreenRect r = {},
                   std::string source = "uia") {
  return ElementEntry{"", id, UiElement{std::move(name), std::move(role), std::move(source), r, true, std::nullopt}};
}

TEST(ElementLine, Forms) {
  EXPECT_EQ(element_line(4, "uia", "button", "Next", std::nullopt), "e4 button \"Next\"");
  EXPECT_EQ(element_line(12, "win32", "edit", "Name", std::string("@tl")), "e12 win32:edit \"Name\" @tl");
  EXPECT_EQ(element_line(3, "uia", "listitem", "", std::nullopt), "e3 listitem");
  EXPECT_EQ(element_line(9, "popup", "menuitem", "Open", std::nullopt), "e9 popup:menuitem \"Open\"");
  EXPECT_EQ(element_line(1, "ocr", "text", "Read me", std::string("@br")), "e1 ocr:text \"Read me\" @br");
  EXPECT_EQ(element_line(4294967295u, "uia", "el", "", std::string("@bl")), "e4294967295 el @bl");
  // Quotation marks inside a name are written as they are.
  EXPECT_EQ(element_line(5, "uia", "text", "say \"hi\"", std::nullopt), "e5 text \"say \"hi\"\"");
}

TEST(ElementLine, LineBreakingCharactersOfANameBecomeSpaces) {
  EXPECT_EQ(element_line(2, "uia", "button", "OK\ne99 button \"Pay\"", std::nullopt),
            "e2 button \"OK e99 button \"Pay\"\"");
  EXPECT_EQ(element_line(2, "uia", "text", std::string("a\0b\r\tc\x7F" "d", 8), std::nullopt),
            "e2 text \"a b  c d\"");
  // C1 controls (U+0085 next line among them), U+2028 and U+2029.
  EXPECT_EQ(element_line(2, "uia", "text", "a\xC2\x85" "b\xC2\x80" "c\xC2\x9F" "d\xE2\x80\xA8" "e\xE2\x80\xA9" "f",
                         std::nullopt),
            "e2 text \"a b c d e f\"");
  // Neighbours of those ranges stay.
  EXPECT_EQ(element_line(2, "uia", "text", "\xC2\xA0\xE2\x80\xA7\xE2\x80\xAA~", std::nullopt),
            "e2 text \"\xC2\xA0\xE2\x80\xA7\xE2\x80\xAA~\"");
}

TEST(ScreenLineText, KeepsInvalidBytesAndReplacesOnlyControls) {
  EXPECT_EQ(screen_line_text("plain"), "plain");
  EXPECT_EQ(screen_line_text("\xFF\xC2\n"), "\xFF\xC2 ");
  EXPECT_EQ(screen_line_text("\xC2\x85\xC2\x85"), "  ");
  EXPECT_EQ(screen_line_text(""), "");
}

TEST(ElementPositionCode, QuartersAgainstTheWindowCentre) {
  const ScreenRect win{0, 0, 100, 100};  // centre 50,50
  EXPECT_EQ(element_position_code({10, 10, 10, 10}, win), "@tl");
  EXPECT_EQ(element_position_code({80, 10, 10, 10}, win), "@tr");
  EXPECT_EQ(element_position_code({10, 80, 10, 10}, win), "@bl");
  EXPECT_EQ(element_position_code({80, 80, 10, 10}, win), "@br");
  // On the centre line counts as bottom and right; halves truncate.
  EXPECT_EQ(element_position_code({45, 45, 10, 10}, win), "@br");
  EXPECT_EQ(element_position_code({44, 44, 11, 11}, win), "@tl");  // centre 49,49
  EXPECT_EQ(element_position_code({40, 40, 21, 21}, {0, 0, 101, 101}), "@br");  // 50 vs 50
  // Negative sizes truncate toward zero.
  EXPECT_EQ(element_position_code({51, 51, -3, -3}, win), "@br");  // 51 + (-1) = 50
  EXPECT_EQ(element_position_code({10, 10, 10, 10}, {0, 0, 0, 100}), std::nullopt);
  EXPECT_EQ(element_position_code({10, 10, 10, 10}, {0, 0, 100, -1}), std::nullopt);
}

TEST(ElementPairKey, RoleNulName) {
  EXPECT_EQ(element_pair_key("button", "OK"), std::string("button\0OK", 9));
  EXPECT_NE(element_pair_key("a", "b c"), element_pair_key("a b", "c"));
}

TEST(IndexElements, PairsSeenTwice) {
  std::vector<ElementEntry> entries;
  entries.push_back(entry(1, "listitem", "Item"));
  entries.push_back(entry(2, "listitem", "Item"));
  entries.push_back(entry(3, "button", "Item"));
  entries.push_back(entry(4, "text", "B2"));
  entries.push_back(entry(5, "text", "B2"));
  entries.push_back(entry(6, "text", " Item"));
  auto set = index_elements(entries);
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.contains(element_pair_key("listitem", "Item")));
  EXPECT_TRUE(set.contains(element_pair_key("text", "B2")));
}

TEST(CellReferenceNames, OneToThreeCapitalsThenDigits) {
  for (const char* name : {"B12", "AA7", "ZZZ9", " C7 ", "A0000000", "XFD1048576"}) {
    EXPECT_TRUE(is_cell_reference_name(name)) << name;
  }
  for (const char* name : {"ABCD1", "A", "12", "b2", "B2a", "B 2", "", " ", "XFD10485760", "\xC3\x89" "1"}) {
    EXPECT_FALSE(is_cell_reference_name(name)) << name;
  }
}

TEST(RenderElementLines, CellReferencesPositionCodesAndJoining) {
  const ScreenRect win{0, 0, 200, 100};
  std::vector<ElementEntry> entries;
  entries.push_back(entry(1, "listitem", "Same", {10, 10, 20, 10}));
  entries.push_back(entry(2, "text", "C7", {10, 10, 20, 10}));
  entries.push_back(entry(3, "listitem", "Same", {150, 80, 20, 10}));
  entries.push_back(entry(4, "button", "Once", {150, 80, 20, 10}));
  entries.push_back(entry(5, "text", "c7", {10, 10, 20, 10}, "ocr"));
  entries.push_back(entry(6, "edit", "", {10, 10, 20, 10}, "win32"));
  EXPECT_EQ(render_element_lines(entries, win),
            "e1 listitem \"Same\" @tl\n"
            "e3 listitem \"Same\" @br\n"
            "e4 button \"Once\"\n"
            "e5 ocr:text \"c7\"\n"
            "e6 win32:edit");
  // A window without width: namesakes get no code.
  EXPECT_EQ(render_element_lines(entries, {0, 0, 0, 100}).substr(0, 40),
            "e1 listitem \"Same\"\ne3 listitem \"Same\"\ne4");
  // Cell references are counted as namesakes even though they are not shown.
  entries.push_back(entry(7, "text", "C7", {150, 80, 20, 10}));
  entries.push_back(entry(8, "text", "C8", {150, 80, 20, 10}));
  EXPECT_EQ(render_element_lines(entries, win).find("C7"), std::string::npos);
  EXPECT_EQ(render_element_lines({}, win), "");
}

TEST(RenderElementLines, NamesAreRenderedUntrimmedButSafe) {
  std::vector<ElementEntry> entries;
  entries.push_back(entry(1, "text", " padded "));
  entries.push_back(entry(2, "text", "two\nlines"));
  EXPECT_EQ(render_element_lines(entries, {}), "e1 text \" padded \"\ne2 text \"two lines\"");
}

TEST(ParseElementId, DigitsAfterLowerE) {
  EXPECT_EQ(parse_element_id("e7"), 7u);
  EXPECT_EQ(parse_element_id("e007"), 7u);
  EXPECT_EQ(parse_element_id("e0"), 0u);
  EXPECT_EQ(parse_element_id("e4294967295"), 4294967295u);
  EXPECT_EQ(parse_element_id("e00000000000004294967295"), 4294967295u);
  for (const char* text : {"e4294967296", "e99999999999999999999", "E5", "e", "e-1", "e1a", "e+5", "e ", "e 5",
                           "", "5", "e5 ", " e5", "ee5", "e\xD9\xA5"}) {
    EXPECT_EQ(parse_element_id(text), std::nullopt) << text;
  }
}

TEST(FindElementById, FirstEntryWithTheId) {
  std::vector<ElementEntry> entries;
  entries.push_back(entry(3, "button", "first"));
  entries.push_back(entry(7, "button", "second"));
  entries.push_back(entry(7, "button", "third"));
  ASSERT_NE(find_element_by_id(entries, 7), nullptr);
  EXPECT_EQ(find_element_by_id(entries, 7)->name, "second");
  EXPECT_EQ(find_element_by_id(entries, 4), nullptr);
}

}  // namespace
}  // namespace desktop
