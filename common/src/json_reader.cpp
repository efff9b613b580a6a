// The reader's structure: nesting, members and elements, the iterative walk
// that reads or skips whole values, positions and the whole-text parse.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json_internal.h"

namespace common::json {
namespace {

// Assembles the value of a walk from its pieces, innermost container last.
class Builder {
 public:
  void open(bool object) { open_.emplace_back(object ? Value(Object{}) : Value(Array{})); }
  void key(std::string k) { keys_.push_back(std::move(k)); }
  void put(Value v) {
    if (open_.empty()) {
      result_ = std::move(v);
    } else if (Array* a = open_.back().as_array()) {
      a->push_back(std::move(v));
    } else {
      // A repeated name keeps the value of its last occurrence.
      open_.back().as_object()->insert_or_assign(std::move(keys_.back()), std::move(v));
      keys_.pop_back();
    }
  }
  void close() {
    Value done = std::move(open_.back());
    open_.pop_back();
    put(std::move(done));
  }
  Value take() { return std::move(result_); }

 private:
  std::vector<Value> open_;
  std::vector<std::string> keys_;
  Value result_;
};

// The wrong-kind fault of begin_object and begin_array.
Error not_a(Reader& r, std::string_view expected) {
  auto found = r.describe_next();
  if (!found.ok()) return std::move(found).error();
  return r.error_here(invalid_type(*found, expected));
}

}  // namespace

Status ReaderAccess::open(Reader& r, bool limited) {
  if (limited && r.depth_ + 1 >= kMaxDepth) return fail_at_next(r, msg::kRecursionLimit);
  ++r.at_;
  ++r.depth_;
  r.first_in_container_ = true;
  return ok_status();
}

Status ReaderAccess::walk(Reader& r, Value* out, bool limited) {
  // Skipping must survive any nesting a text can hold, so the open containers
  // live on the heap rather than on the call stack.
  std::optional<Builder> builder;
  if (out != nullptr) builder.emplace();
  Builder* b = builder ? &*builder : nullptr;
  std::vector<bool> open_objects;  // innermost last; false for an array
  for (;;) {
    skip_space(r);
    const int c = peek_byte(r);
    if (c == '{' || c == '[') {
      if (auto s = open(r, limited); !s.ok()) return s;
      open_objects.push_back(c == '{');
      if (b) b->open(c == '{');
    } else if (b) {
      auto v = read_scalar(r);
      if (!v.ok()) return std::move(v).error();
      b->put(std::move(*v));
    } else if (auto s = skip_scalar(r); !s.ok()) {
      return s;
    }
    // On to the next value, closing the containers that end here.
    for (;;) {
      if (open_objects.empty()) {
        if (b) *out = b->take();
        return ok_status();
      }
      if (open_objects.back()) {
        auto k = r.next_key();
        if (!k.ok()) return std::move(k).error();
        if (k->has_value()) {
          if (b) b->key(std::move(**k));
          break;
        }
      } else {
        auto more = r.has_next_element();
        if (!more.ok()) return std::move(more).error();
        if (*more) break;
      }
      open_objects.pop_back();
      if (b) b->close();
    }
  }
}

Reader::Next Reader::peek() {
  ReaderAccess::skip_space(*this);
  switch (ReaderAccess::peek_byte(*this)) {
    case ReaderAccess::kEnd: return Next::End;
    case 'n': return Next::Null;
    case 't':
    case 'f': return Next::Bool;
    case '"': return Next::String;
    case '[': return Next::Array;
    case '{': return Next::Object;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': return Next::Number;
    default: return Next::Other;
  }
}

Status Reader::begin_object() {
  if (peek() != Next::Object) return not_a(*this, "a map");
  return ReaderAccess::open(*this, /*limited=*/true);
}

Status Reader::begin_array() {
  if (peek() != Next::Array) return not_a(*this, "a sequence");
  return ReaderAccess::open(*this, /*limited=*/true);
}

void ReaderAccess::close(Reader& r) {
  ++r.at_;
  --r.depth_;
  r.first_in_container_ = false;
}

Result<bool> ReaderAccess::next_entry(Reader& r, char close_bracket, std::string_view eof,
                                      std::string_view expected) {
  skip_space(r);
  int c = peek_byte(r);
  if (c == kEnd) return fail_here(r, eof);
  if (c == close_bracket) {
    close(r);
    return false;
  }
  if (!r.first_in_container_) {
    if (c != ',') return fail_at_next(r, expected);
    ++r.at_;
    skip_space(r);
    c = peek_byte(r);
    if (c == kEnd) return fail_here(r, msg::kEofValue);
    if (c == close_bracket) return fail_at_next(r, msg::kTrailingComma);
  }
  r.first_in_container_ = false;
  return true;
}

Result<std::optional<std::string>> Reader::next_key() {
  using A = ReaderAccess;
  auto more = A::next_entry(*this, '}', msg::kEofObject, msg::kExpectedObjectCommaOrEnd);
  if (!more.ok()) return std::move(more).error();
  if (!*more) return std::optional<std::string>();
  if (A::peek_byte(*this) != '"') return A::fail_at_next(*this, msg::kKeyMustBeString);
  std::string key;
  if (auto s = A::read_string(*this, key); !s.ok()) return std::move(s).error();
  A::skip_space(*this);
  const int c = A::peek_byte(*this);
  if (c == A::kEnd) return A::fail_here(*this, msg::kEofObject);
  if (c != ':') return A::fail_at_next(*this, msg::kExpectedColon);
  ++at_;
  return std::optional<std::string>(std::move(key));
}

Result<bool> Reader::has_next_element() {
  return ReaderAccess::next_entry(*this, ']', msg::kEofList, msg::kExpectedListCommaOrEnd);
}

Status Reader::end_array() {
  using A = ReaderAccess;
  A::skip_space(*this);
  const int c = A::peek_byte(*this);
  if (c == A::kEnd) return A::fail_here(*this, msg::kEofList);
  if (c == ']') {
    A::close(*this);
    return ok_status();
  }
  if (c == ',') {
    ++at_;
    A::skip_space(*this);
    if (A::peek_byte(*this) == ']') return A::fail_at_next(*this, msg::kTrailingComma);
  }
  return A::fail_at_next(*this, msg::kTrailingCharacters);
}

Result<Value> Reader::read_value() {
  Value v;
  if (auto s = ReaderAccess::walk(*this, &v, /*limited=*/true); !s.ok()) return std::move(s).error();
  return v;
}

Status Reader::skip_value() { return ReaderAccess::walk(*this, nullptr, /*limited=*/false); }

Status Reader::skip_value_limited() { return ReaderAccess::walk(*this, nullptr, /*limited=*/true); }

Status Reader::finish() {
  ReaderAccess::skip_space(*this);
  if (ReaderAccess::peek_byte(*this) != ReaderAccess::kEnd) {
    return ReaderAccess::fail_at_next(*this, msg::kTrailingCharacters);
  }
  return ok_status();
}

Result<std::string> Reader::describe_next() {
  switch (peek()) {
    case Next::Array: return std::string("sequence");
    case Next::Object: return std::string("map");
    default: break;
  }
  auto v = ReaderAccess::read_scalar(*this);
  if (!v.ok()) return std::move(v).error();
  return describe(*v);
}

Position Reader::position() const {
  if (at_ == 0) return Position{};
  // Line feeds before the last byte read start new lines; that byte itself,
  // a line feed included, is a column of the current line.
  std::size_t line_start = pos_at_ - pos_.column;
  for (std::size_t i = pos_at_ == 0 ? 0 : pos_at_ - 1; i + 1 < at_; ++i) {
    if (text_[i] == '\n') {
      ++pos_.line;
      line_start = i + 1;
    }
  }
  pos_.column = at_ - line_start;
  pos_at_ = at_;
  return pos_;
}

Error Reader::error_here(std::string_view m) const {
  const Position p = position();
  std::string text(m);
  text += " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
  return make_error(std::move(text));
}

Result<Value> parse(std::string_view text) {
  Reader r(text);
  auto v = r.read_value();
  if (!v.ok()) return v;
  if (auto s = r.finish(); !s.ok()) return std::move(s).error();
  return v;
}

}  // namespace common::json
