#include "desktop/lower_case.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/text.h"

namespace desktop {
namespace {

struct LowerPair {
  char32_t from;
  char32_t to;
};
struct LowerMulti {
  char32_t from;
  std::uint8_t count;
  char32_t to[3];
};
struct CodeRange {
  char32_t first;
  char32_t last;
};

#include "lower_case_table.inc"

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kSmallSigma = 0x03C3;
constexpr char32_t kFinalSigma = 0x03C2;
constexpr char32_t kNotScalar = 0xFFFFFFFF;  // marks a byte that did not decode

template <std::size_t N>
bool in_ranges(const CodeRange (&ranges)[N], char32_t c) {
  auto it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                             [](char32_t v, const CodeRange& r) { return v < r.first; });
  return it != std::begin(ranges) && c <= std::prev(it)->last;
}

bool is_cased(char32_t c) { return in_ranges(kCasedRanges, c); }
bool is_case_ignorable(char32_t c) { return in_ranges(kCaseIgnorableRanges, c); }

void append_lower(std::string& out, char32_t c) {
  auto single = std::lower_bound(std::begin(kLowerSingle), std::end(kLowerSingle), c,
                                 [](const LowerPair& p, char32_t v) { return p.from < v; });
  if (single != std::end(kLowerSingle) && single->from == c) {
    common::append_utf8(out, single->to);
    return;
  }
  auto multi = std::lower_bound(std::begin(kLowerMulti), std::end(kLowerMulti), c,
                                [](const LowerMulti& p, char32_t v) { return p.from < v; });
  if (multi != std::end(kLowerMulti) && multi->from == c) {
    for (std::uint8_t i = 0; i < multi->count; ++i) common::append_utf8(out, multi->to[i]);
    return;
  }
  common::append_utf8(out, c);
}

// The final-sigma condition: a cased letter comes before (case-ignorable
// characters may stand between) and none comes after in the same way.
bool is_word_final(const std::vector<char32_t>& chars, std::size_t i) {
  auto cased_before = [&] {
    for (std::size_t j = i; j-- > 0;) {
      if (chars[j] == kNotScalar) return false;
      if (!is_case_ignorable(chars[j])) return is_cased(chars[j]);
    }
    return false;
  };
  auto cased_after = [&] {
    for (std::size_t j = i + 1; j < chars.size(); ++j) {
      if (chars[j] == kNotScalar) return false;
      if (!is_case_ignorable(chars[j])) return is_cased(chars[j]);
    }
    return false;
  };
  return cased_before() && !cased_after();
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  if (std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; })) {
    for (char ch : text) out.push_back(ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch);
    return out;
  }
  // Decoded once so that the sigma rule can look both ways; each entry keeps
  // the byte span it came from so invalid bytes are copied as they were.
  std::vector<char32_t> chars;
  std::vector<std::string_view> spans;
  for (std::string_view rest = text; !rest.empty();) {
    common::Utf8Step step = common::decode_utf8_step(rest);
    chars.push_back(step.valid ? step.scalar : kNotScalar);
    spans.push_back(rest.substr(0, step.length));
    rest.remove_prefix(step.length);
  }
  for (std::size_t i = 0; i < chars.size(); ++i) {
    char32_t c = chars[i];
    if (c == kNotScalar) {
      out.append(spans[i]);
    } else if (c == kCapitalSigma) {
      common::append_utf8(out, is_word_final(chars, i) ? kFinalSigma : kSmallSigma);
    } else {
      append_lower(out, c);
    }
  }
  return out;
}

}  // namespace desktop
