#include "desktop/element_match.h"

#include <algorithm>

#include "common/text.h"
#include "desktop/lower_case.h"

namespace desktop {
namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

void decode_into(std::u32string& out, std::string_view text) {
  out.clear();
  if (is_ascii(text)) {
    out.assign(text.begin(), text.end());
    return;
  }
  for (std::string_view rest = text; !rest.empty();) {
    common::Utf8Step step = common::decode_utf8_step(rest);
    out.push_back(step.scalar);
    rest.remove_prefix(step.length);
  }
}

// Words split at Unicode white space, empty words dropped.
void split_words(std::vector<std::string_view>& out, std::string_view text) {
  out.clear();
  if (is_ascii(text)) {
    std::size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && common::is_unicode_white_space(static_cast<unsigned char>(text[i]))) ++i;
      std::size_t start = i;
      while (i < text.size() && !common::is_unicode_white_space(static_cast<unsigned char>(text[i]))) ++i;
      if (i > start) out.push_back(text.substr(start, i - start));
    }
    return;
  }
  std::size_t word_start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    common::Utf8Step step = common::decode_utf8_step(text.substr(i));
    if (step.valid && common::is_unicode_white_space(step.scalar)) {
      if (i > word_start) out.push_back(text.substr(word_start, i - word_start));
      word_start = i + step.length;
    }
    i += step.length;
  }
  if (i > word_start) out.push_back(text.substr(word_start, i - word_start));
}

std::size_t levenshtein(const std::u32string& a, const std::u32string& b, std::vector<std::size_t>& row) {
  if (a.empty()) return b.size();
  if (b.empty()) return a.size();
  row.resize(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      std::size_t substitution = diagonal + (a[i - 1] == b[j - 1] ? 0 : 1);
      row[j] = std::min({above + 1, row[j - 1] + 1, substitution});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Bit-parallel edit distance (Myers, in Hyyrö's form for whole strings) of a
// query of at most 64 characters against a candidate: one pass over the
// candidate with the query's character masks.
std::size_t bit_parallel_distance(const MatchScorer::QueryMasks& masks, std::size_t query_length,
                                  const std::u32string& candidate) {
  if (query_length == 0) return candidate.size();
  const std::uint64_t last = std::uint64_t{1} << (query_length - 1);
  std::uint64_t pv = ~std::uint64_t{0};
  std::uint64_t mv = 0;
  std::size_t score = query_length;
  for (char32_t c : candidate) {
    std::uint64_t eq = masks.mask(c);
    std::uint64_t xv = eq | mv;
    std::uint64_t xh = (((eq & pv) + pv) ^ pv) | eq;
    std::uint64_t ph = mv | ~(xh | pv);
    std::uint64_t mh = pv & xh;
    if (ph & last) ++score;
    if (mh & last) --score;
    ph = (ph << 1) | 1;
    mh <<= 1;
    pv = mh | ~(xv | ph);
    mv = ph & xv;
  }
  return score;
}

}  // namespace

MatchScorer::MatchScorer(std::string_view query) : query_(query) {
  decode_into(query_chars_, query_);
  split_words(query_words_, query_);
  if (query_chars_.size() <= 64) {
    masks_.emplace();
    for (std::size_t i = 0; i < query_chars_.size(); ++i) masks_->add(query_chars_[i], std::uint64_t{1} << i);
  }
}

void MatchScorer::QueryMasks::add(char32_t c, std::uint64_t bit) {
  if (c < 128) {
    ascii[c] |= bit;
    return;
  }
  for (auto& [ch, mask] : other) {
    if (ch == c) {
      mask |= bit;
      return;
    }
  }
  other.emplace_back(c, bit);
}

std::uint64_t MatchScorer::QueryMasks::mask(char32_t c) const {
  if (c < 128) return ascii[c];
  for (const auto& [ch, mask] : other) {
    if (ch == c) return mask;
  }
  return 0;
}

std::size_t MatchScorer::distance_to(std::string_view candidate) {
  decode_into(candidate_chars_, candidate);
  if (masks_) return bit_parallel_distance(*masks_, query_chars_.size(), candidate_chars_);
  return levenshtein(query_chars_, candidate_chars_, row_);
}

float MatchScorer::score(std::string_view candidate, bool actionable) {
  if (candidate.empty()) return 0.0f;
  float score = 0.0f;
  if (candidate.find(query_) != std::string_view::npos || query_.find(candidate) != std::string_view::npos) {
    score = 0.6f;
  }
  split_words(candidate_words_, candidate);
  if (!query_words_.empty() && !candidate_words_.empty()) {
    std::size_t common_words = 0;
    for (std::string_view w : query_words_) {
      if (std::find(candidate_words_.begin(), candidate_words_.end(), w) != candidate_words_.end()) ++common_words;
    }
    float longer = static_cast<float>(std::max(query_words_.size(), candidate_words_.size()));
    score += 0.3f * static_cast<float>(common_words) / longer;
  }
  float distance = static_cast<float>(distance_to(candidate));
  float longer_bytes = static_cast<float>(std::max(query_.size(), candidate.size()));
  score += 0.3f * (1.0f - distance / longer_bytes);
  if (actionable) score += 0.05f;
  return std::clamp(score, 0.0f, 1.0f);
}

float match_score(std::string_view query, std::string_view candidate, bool actionable) {
  return MatchScorer(query).score(candidate, actionable);
}

std::string id_match_hint(std::string_view reference, std::string_view label, std::size_t element_count) {
  std::string out = "element id '";
  out += reference;
  out += "' is no longer present in \"";
  out += label;
  out += "\" (";
  out += std::to_string(element_count);
  out += " elements); re-Observe and use the replacement id";
  return out;
}

std::string name_match_hint(std::string_view reference, std::string_view label, std::size_t element_count,
                            std::span<const HintCandidate> candidates) {
  std::string out = "no element matched '";
  out += reference;
  out += "' in \"";
  out += label;
  out += "\" (";
  out += std::to_string(element_count);
  out += " elements)";

  struct Scored {
    float score;
    const HintCandidate* candidate;
  };
  std::vector<Scored> scored;
  MatchScorer scorer(unicode_lower(reference));
  for (const HintCandidate& c : candidates) {
    if (common::trim(c.name).empty()) continue;
    float s = scorer.score(unicode_lower(c.name), c.actionable);
    if (s > 0.15f) scored.push_back({s, &c});
  }
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });

  std::vector<const HintCandidate*> taken;
  for (const Scored& s : scored) {
    if (taken.size() == 5) break;
    bool seen = std::any_of(taken.begin(), taken.end(),
                            [&](const HintCandidate* t) { return t->name == s.candidate->name; });
    if (!seen) taken.push_back(s.candidate);
  }
  if (taken.empty()) {
    out += "; nothing similar is present \xE2\x80\x94 the control may not be rendered yet (re-Observe), or Capture "
           "for a visual check.";
    return out;
  }
  out += ". Closest: ";
  for (std::size_t i = 0; i < taken.size(); ++i) {
    if (i > 0) out += ", ";
    out += '\'';
    out += taken[i]->name;
    out += "' [";
    out += taken[i]->role;
    if (!taken[i]->actionable) out += ", label";
    out += ']';
  }
  return out;
}

}  // namespace desktop
