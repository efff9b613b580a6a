#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/text.h"
#include "desktop/element_match.h"
#include "desktop/lower_case.h"

namespace desktop {
namespace {

TEST(LowerCase, FullMappingWithFinalSigma) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Install NOW", "install now"},
      {"\xC3\x84RGER", "\xC3\xA4rger"},                                  // Ärger
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},                          // İ lowers to i + combining dot
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ: final ς
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                          // ΣΑ: σ, not word-final
      {"\xCE\xA3", "\xCF\x83"},                                          // Σ alone: σ
      {"\xCE\x91\xCE\xA3 X", "\xCE\xB1\xCF\x82 x"},                      // ΑΣ then a space
      {"\xE2\x84\xAA", "k"},                                             // Kelvin sign
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                          // Deseret capital long I
      {"a\xFF" "B", "a\xFF" "b"},                                        // stray byte kept
  };
  for (const Case& c : cases) EXPECT_EQ(unicode_lower(c.in), c.out) << c.in;
}

TEST(MatchScore, Arithmetic) {
  EXPECT_FLOAT_EQ(match_score("abc", "", true), 0.0f);
  EXPECT_FLOAT_EQ(match_score("abc", "abd", false), 0.3f * (1.0f - 1.0f / 3.0f));
  EXPECT_FLOAT_EQ(match_score("save", "save", true), 1.0f);
  EXPECT_FLOAT_EQ(match_score("save", "save", false), 1.0f);
  EXPECT_NEAR(match_score("instal", "install", true), 0.907f, 0.0005f);
  EXPECT_FLOAT_EQ(match_score("instal", "install location", false), 0.7125f);
  EXPECT_FLOAT_EQ(match_score("instal", "cancel", true), 0.1f);
  // Shared words count with repeats, over the larger word count.
  EXPECT_FLOAT_EQ(match_score("a a b", "a c", false),
                  0.3f * 2.0f / 3.0f + 0.3f * (1.0f - 3.0f / 5.0f));
  // An empty query is contained in every candidate.
  EXPECT_FLOAT_EQ(match_score("", "ok", false), 0.6f + 0.3f * (1.0f - 2.0f / 2.0f));
}

TEST(MatchScore, DistanceCountsCharactersButDividesByBytes) {
  // "ü" is one character of two bytes: one substitution over four bytes.
  EXPECT_FLOAT_EQ(match_score("\xC3\xBC" "ber", "uber", false), 0.3f * (1.0f - 1.0f / 5.0f));
}

TEST(MatchScore, ScorerMatchesFreeFunction) {
  MatchScorer scorer("next page");
  for (const char* c : {"next", "next page", "previous page", "", "n\xC3\xA4" "chste seite"}) {
    EXPECT_EQ(scorer.score(c, true), match_score("next page", c, true)) << c;
  }
}

// The plain dynamic-programming distance, over code points.
std::size_t reference_distance(const std::u32string& a, const std::u32string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j)
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
  return d[a.size()][b.size()];
}

TEST(MatchScore, DistanceTermAgreesWithPlainDynamicProgramming) {
  // Letters that never form a shared word or a substring of each other
  // (distinct lengths, no spaces), so the score is the distance term alone.
  const std::u32string alphabet = U"ab\u00e4\u03c3";
  std::mt19937 rng(11);
  for (int round = 0; round < 400; ++round) {
    std::u32string q, c;
    std::size_t qn = 1 + rng() % 80, cn = 1 + rng() % 80;
    for (std::size_t i = 0; i < qn; ++i) q += alphabet[rng() % alphabet.size()];
    for (std::size_t i = 0; i < cn; ++i) c += alphabet[rng() % alphabet.size()];
    std::string qs, cs;
    for (char32_t ch : q) common::append_utf8(qs, ch);
    for (char32_t ch : c) common::append_utf8(cs, ch);
    if (qs.find(cs) != std::string::npos || cs.find(qs) != std::string::npos) continue;
    float want = 0.3f * (1.0f - static_cast<float>(reference_distance(q, c)) /
                                    static_cast<float>(std::max(qs.size(), cs.size())));
    want = std::clamp(want, 0.0f, 1.0f);
    ASSERT_EQ(match_score(qs, cs, false), want) << qs << " / " << cs;
  }
}

TEST(MatchHint, ClosestCandidatesText) {
  std::vector<HintCandidate> elements = {
      {"Cancel", "button", true},
      {"Install", "button", true},
      {"Install location", "text", false},
  };
  EXPECT_EQ(name_match_hint("Instal", "Installer", 14, elements),
            "no element matched 'Instal' in \"Installer\" (14 elements). Closest: 'Install' [button], "
            "'Install location' [text, label]");
}

TEST(MatchHint, AtMostFiveDistinctNamesStableOrder) {
  std::vector<HintCandidate> elements = {
      {"Opt 1", "radio", true}, {"Opt 1", "radio", true}, {"Opt 2", "radio", true}, {"Opt 3", "radio", true},
      {"Opt 4", "radio", true}, {"Opt 5", "radio", true}, {"Opt 6", "radio", true}, {"   ", "text", false},
  };
  EXPECT_EQ(name_match_hint("opt", "W", 8, elements),
            "no element matched 'opt' in \"W\" (8 elements). Closest: 'Opt 1' [radio], 'Opt 2' [radio], "
            "'Opt 3' [radio], 'Opt 4' [radio], 'Opt 5' [radio]");
}

TEST(MatchHint, NothingSimilarAndIdForm) {
  std::vector<HintCandidate> elements = {{"Cancel", "button", true}};
  EXPECT_EQ(name_match_hint("zzzzzzzzzzzz", "", 1, elements),
            "no element matched 'zzzzzzzzzzzz' in \"\" (1 elements); nothing similar is present \xE2\x80\x94 the "
            "control may not be rendered yet (re-Observe), or Capture for a visual check.");
  EXPECT_EQ(id_match_hint("e12", "Setup", 3),
            "element id 'e12' is no longer present in \"Setup\" (3 elements); re-Observe and use the replacement id");
}

}  // namespace
}  // namespace desktop
