// Registry names compare case-insensitively, one UTF-16 unit at a time. The
// system folds all of Unicode; this stand-in folds the scripts that realistic
// key and value names use. Mappings from non-ASCII letters onto ASCII ones
// (dotless i, long s) are left out on purpose: folding them would let a name
// that looks different match a plain ASCII one.
#include "registry_hive.h"

#include "common/text.h"

namespace platform::standin_registry {
namespace {

char16_t upper_unit(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c < 0x80) return c;
  if ((c >= 0x00E0 && c <= 0x00FE && c != 0x00F7)) return static_cast<char16_t>(c - 0x20);
  if (c == 0x00FF) return 0x0178;
  if (c >= 0x0100 && c <= 0x017F) {
    // Latin Extended-A: pairs of capital and small letters, the capital
    // first; the runs 0139-0148 and 0179-017E start on an odd code point.
    bool odd_run = (c >= 0x0139 && c <= 0x0148) || (c >= 0x0179 && c <= 0x017E);
    if (c == 0x0130 || c == 0x0131 || c == 0x0138 || c == 0x0149 || c == 0x017F) return c;
    bool is_small = odd_run ? (c % 2 == 0) : (c % 2 == 1);
    return is_small ? static_cast<char16_t>(c - 1) : c;
  }
  if (c >= 0x03B1 && c <= 0x03CB) {
    if (c == 0x03C2) return 0x03A3;  // final sigma
    return static_cast<char16_t>(c - 0x20);
  }
  if (c == 0x03AC) return 0x0386;
  if (c >= 0x03AD && c <= 0x03AF) return static_cast<char16_t>(c - 0x25);
  if (c == 0x03CC) return 0x038C;
  if (c == 0x03CD || c == 0x03CE) return static_cast<char16_t>(c - 0x3F);
  if (c >= 0x0430 && c <= 0x044F) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x0450 && c <= 0x045F) return static_cast<char16_t>(c - 0x50);
  return c;
}

}  // namespace

std::u16string fold_name(std::string_view utf8) {
  std::u16string s = common::utf8_to_utf16(utf8);
  for (auto& c : s) c = upper_unit(c);
  return s;
}

std::string stored_name(std::string_view utf8) {
  return common::utf16_to_utf8(common::utf8_to_utf16(utf8));
}

RegResult<std::vector<std::string>> split_key_path(std::string_view path) {
  RegResult<std::vector<std::string>> out;
  if (path.empty()) return out;
  if (path.back() == '\\') path.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    std::size_t end = path.find('\\', start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
    if (part.empty()) return {kErrorBadPathname, {}};
    out.value.push_back(stored_name(part));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::u16string fold_path(const std::vector<std::string>& parts) {
  std::u16string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out.push_back(u'\\');
    out += fold_name(parts[i]);
  }
  return out;
}

}  // namespace platform::standin_registry
