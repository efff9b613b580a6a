// The way log lines reach standard output and standard error. A caller puts
// its line in a bounded queue and goes on at once; one writer thread writes
// them. A stream nobody reads (a pipe left unread, a console with a
// selection) then holds the writer, never a serving thread.
//
// The rules, with the time passed in (LogBacklog, offer, take):
// - Lines of one kind (the caller's key; by default the whole line) within a
//   second: the first of a quiet second is written as it is, the others are
//   counted, and when the second ends one line stands for them: the last of
//   them, followed by " (and N more like it in the last second)" (or as it
//   is when it was the only one). A kind stays counted while it repeats, so
//   a flood of one kind is one line a second. Every line is thus written or
//   counted. Lines that carry a measure (a wait) are posted with it as their
//   value: the line standing for their second is then the one with the
//   largest value (the first of equal ones), not the last, so the count line
//   tells the worst of the second.
// - The queue holds at most `lines` lines and `bytes` bytes. A line that
//   finds it full is dropped and counted; the count is written once the
//   writer can write again.
// - At most `kinds` kinds are followed at once; lines of further kinds are
//   counted together in the same way, as lines "of various kinds". A kind
//   posted as Follow::always is followed beyond that bound, in a table of its
//   own: lines whose count must never be lost among others (work done whose
//   outcome could not be told). Such kinds are the program's own few, never
//   chosen by what a client sends.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common::log_queue {

using Clock = std::chrono::steady_clock;

enum class Stream : std::uint8_t { Output, Error };

// One line, without its line end.
struct Line {
  Stream stream = Stream::Error;
  std::string text;
  friend bool operator==(const Line&, const Line&) = default;
};

// Whether a kind takes one of the `Limits::kinds` places or is always followed.
enum class Follow : std::uint8_t { within_limit, always };

struct Limits {
  std::size_t lines = 1024;
  std::size_t bytes = 256 * 1024;
  std::size_t kinds = 64;
  Clock::duration window = std::chrono::seconds(1);
};

// The lines of one kind counted since `since` and not written.
struct Counted {
  Stream stream = Stream::Error;
  Clock::time_point since{};
  std::size_t lines = 0;
  std::string last;  // the line that stands for them
  std::optional<std::uint64_t> value;  // `last`'s, when its kind's lines carry one
};

struct LogBacklog {
  Limits limits;
  std::deque<Line> queued;
  std::size_t queued_bytes = 0;
  std::map<std::string, Counted, std::less<>> kinds;
  std::map<std::string, Counted, std::less<>> always;  // Follow::always, apart from `kinds`
  std::optional<Counted> various;  // kinds beyond `limits.kinds`
  std::size_t dropped[2] = {0, 0};  // per stream
};

// A line posted at `now`: queued, counted with its kind, or dropped. `value`:
// the line's measure, the largest of a second standing for it.
void offer(LogBacklog& backlog, Stream stream, std::string_view kind, std::string text, Clock::time_point now,
           Follow follow = Follow::within_limit, std::optional<std::uint64_t> value = {});

// The lines to write at `now`, in order: those queued, then one for each kind
// whose second has ended with lines counted, then the count of lines dropped.
// `closing` ends every kind's second at once (the program is ending).
std::vector<Line> take(LogBacklog& backlog, Clock::time_point now, bool closing = false);

// When the next kind's second ends with lines counted (take has a line for it).
std::optional<Clock::time_point> next_count_due(const LogBacklog& backlog);

// Nothing queued, counted or dropped.
bool idle(const LogBacklog& backlog);

// Writes bytes to a stream; false when they could not be written (ignored).
using Output = std::function<bool(Stream stream, std::string_view bytes)>;

// Starts the writer thread of the process, writing through `output`, and
// arranges for the lines queued at exit to be written (for at most a second,
// so that an unread stream never holds the exit). Until then, and when the
// thread cannot be started, post writes through stdio on the caller's thread.
// Called once, early in main.
void start(Output output, Limits limits = {});

// Puts one line (without its line end) on its way; `kind` empty: the line is
// its own kind. A kind is the line's reason, without what a client chose (a
// number or text it sent): lines a client can vary then fold into one.
// `value`: the measure the line tells, when it tells one (see offer).
void post(Stream stream, std::string line, std::string_view kind = {}, Follow follow = Follow::within_limit,
          std::optional<std::uint64_t> value = {});

// Waits until everything posted so far is written, counts included, or until
// `limit` has passed; whether it was written.
bool flush(std::chrono::milliseconds limit);

}  // namespace common::log_queue
