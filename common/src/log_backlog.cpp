#include "common/log_queue.h"

#include <utility>

namespace common::log_queue {
namespace {

constexpr std::string_view kLikeIt = "more like it";
constexpr std::string_view kVarious = "more of various kinds";

std::size_t index_of(Stream stream) { return stream == Stream::Output ? 0 : 1; }

void push(LogBacklog& b, Line line) {
  b.queued_bytes += line.text.size();
  b.queued.push_back(std::move(line));
}

void queue_or_drop(LogBacklog& b, Stream stream, std::string text) {
  if (b.queued.size() < b.limits.lines && b.queued_bytes + text.size() <= b.limits.bytes)
    push(b, {stream, std::move(text)});
  else
    ++b.dropped[index_of(stream)];
}

// The line standing for what `c` counted; the line itself when it was the
// only one, so that a single repeat reads exactly as it was posted.
std::string count_line(const Counted& c, std::string_view more) {
  if (c.lines == 1) return c.last;
  return c.last + " (and " + std::to_string(c.lines - 1) + " " + std::string(more) + " in the last second)";
}

bool second_over(const LogBacklog& b, const Counted& c, Clock::time_point now) {
  return now - c.since >= b.limits.window;
}

// Ends the second of `c` at `now`. A second that counted lines is written as
// one line and the next one begins at once (the kind still repeats); false
// when it was quiet.
bool end_second(LogBacklog& b, Counted& c, std::string_view more, Clock::time_point now) {
  if (c.lines == 0) return false;
  push(b, {c.stream, count_line(c, more)});
  c.since = now;
  c.lines = 0;
  c.last.clear();
  c.value.reset();
  return true;
}

// Counts the line in `c` unless it begins a quiet second (then `text` is left
// as it was, and `c`'s second starts now).
bool counted_in(LogBacklog& b, Counted& c, std::string_view more, Stream stream, std::string& text,
                Clock::time_point now, std::optional<std::uint64_t> value = {}) {
  if (second_over(b, c, now) && !end_second(b, c, more, now)) {
    c.since = now;
    return false;
  }
  const bool stands = c.lines == 0 || !value || !c.value || *value > *c.value;
  ++c.lines;
  if (!stands) return true;
  c.stream = stream;
  c.last = std::move(text);
  c.value = value;
  return true;
}

using Kinds = std::map<std::string, Counted, std::less<>>;

void end_seconds(LogBacklog& b, Kinds& kinds, Clock::time_point now, bool closing) {
  for (auto it = kinds.begin(); it != kinds.end();) {
    if ((closing || second_over(b, it->second, now)) && !end_second(b, it->second, kLikeIt, now))
      it = kinds.erase(it);
    else
      ++it;
  }
}

void end_seconds(LogBacklog& b, Clock::time_point now, bool closing) {
  end_seconds(b, b.kinds, now, closing);
  end_seconds(b, b.always, now, closing);
  if (b.various && (closing || second_over(b, *b.various, now)) && !end_second(b, *b.various, kVarious, now))
    b.various.reset();
}

}  // namespace

void offer(LogBacklog& b, Stream stream, std::string_view kind, std::string text, Clock::time_point now,
           Follow follow, std::optional<std::uint64_t> value) {
  const std::string_view key = kind.empty() ? std::string_view(text) : kind;
  Kinds& kinds = follow == Follow::always ? b.always : b.kinds;
  if (auto it = kinds.find(key); it != kinds.end()) {
    if (!counted_in(b, it->second, kLikeIt, stream, text, now, value)) queue_or_drop(b, stream, std::move(text));
    return;
  }
  if (follow == Follow::within_limit && kinds.size() >= b.limits.kinds) end_seconds(b, now, false);
  if (follow == Follow::always || kinds.size() < b.limits.kinds) {
    kinds.emplace(std::string(key), Counted{stream, now, 0, {}, std::nullopt});
    queue_or_drop(b, stream, std::move(text));
    return;
  }
  if (!b.various) {
    b.various = Counted{stream, now, 0, {}, std::nullopt};
  } else if (counted_in(b, *b.various, kVarious, stream, text, now)) {
    return;
  }
  queue_or_drop(b, stream, std::move(text));
}

std::vector<Line> take(LogBacklog& b, Clock::time_point now, bool closing) {
  end_seconds(b, now, closing);
  std::vector<Line> lines(std::make_move_iterator(b.queued.begin()), std::make_move_iterator(b.queued.end()));
  b.queued.clear();
  b.queued_bytes = 0;
  for (Stream stream : {Stream::Output, Stream::Error}) {
    std::size_t& n = b.dropped[index_of(stream)];
    if (n == 0) continue;
    lines.push_back({stream, std::to_string(n) + (n == 1 ? " log line was" : " log lines were") +
                                 " dropped: the log could not be written fast enough"});
    n = 0;
  }
  return lines;
}

std::optional<Clock::time_point> next_count_due(const LogBacklog& b) {
  std::optional<Clock::time_point> due;
  auto consider = [&](const Counted& c) {
    if (c.lines > 0 && (!due || c.since + b.limits.window < *due)) due = c.since + b.limits.window;
  };
  for (const auto& [kind, c] : b.kinds) consider(c);
  for (const auto& [kind, c] : b.always) consider(c);
  if (b.various) consider(*b.various);
  return due;
}

bool idle(const LogBacklog& b) {
  return b.queued.empty() && !next_count_due(b) && b.dropped[0] == 0 && b.dropped[1] == 0;
}

}  // namespace common::log_queue
