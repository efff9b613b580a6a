// Fuzzy matching of an element reference against element names, and the
// text that tells a caller which elements come closest to a name that
// matched nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace desktop {

// Similarity of a query and a candidate, both already lower-cased, from 0 to
// 1 in single precision: 0.6 for containment either way, up to 0.3 for shared
// words, up to 0.3 for closeness by edit distance, 0.05 for an actionable
// candidate. The edit distance counts code points but is divided by the
// longer text's byte length, as the callers' thresholds were tuned with.
float match_score(std::string_view query, std::string_view candidate, bool actionable);

// Scores many candidates against one query without decoding the query again
// for each of them; gives exactly match_score's values.
class MatchScorer {
 public:
  explicit MatchScorer(std::string_view query);  // copies the query
  MatchScorer(const MatchScorer&) = delete;  // the word list points into the copy
  MatchScorer& operator=(const MatchScorer&) = delete;
  float score(std::string_view candidate, bool actionable);

  // The query's character positions as bit masks, for queries of at most 64
  // characters.
  struct QueryMasks {
    std::array<std::uint64_t, 128> ascii{};
    std::vector<std::pair<char32_t, std::uint64_t>> other;
    void add(char32_t c, std::uint64_t bit);
    std::uint64_t mask(char32_t c) const;
  };

 private:
  std::size_t distance_to(std::string_view candidate);

  std::string query_;
  std::u32string query_chars_;
  std::u32string candidate_chars_;
  std::vector<std::string_view> query_words_;
  std::vector<std::string_view> candidate_words_;
  std::vector<std::size_t> row_;
  std::optional<QueryMasks> masks_;
};

// One element as the hint sees it.
struct HintCandidate {
  std::string_view name;
  std::string_view role;
  bool actionable = false;
};

// The hint for a reference that is not an element id: the opening sentence
// with the window label and element count, then up to five distinct names
// scoring above 0.15 (best first, ties in list order), or the sentence that
// says nothing similar is present. Names and label are written as given.
std::string name_match_hint(std::string_view reference, std::string_view label, std::size_t element_count,
                            std::span<const HintCandidate> candidates);

// The hint for a reference that is an element id.
std::string id_match_hint(std::string_view reference, std::string_view label, std::size_t element_count);

}  // namespace desktop
