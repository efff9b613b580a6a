// Structured log lines of the broker:
//   2026-12-14T17:42:05.123456Z  INFO agent_core::local_bridge: message key=value
// UTC time with microseconds and "Z", the level padded to five characters, the
// target, the message and the fields. ANSI colours unless NO_COLOR is set to a
// non-empty value. INFO and above reach standard output through the log queue
// (common/log_queue.h), a line's kind being all of it but its time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace common::log {

enum class Level { Trace, Debug, Info, Warn, Error };

using Fields = std::vector<std::pair<std::string, std::string>>;

// Formats one line (without the trailing line feed). `unix_micros` is the event
// time; `colour` selects the ANSI form.
std::string format_line(long long unix_micros, Level level, std::string_view target,
                        std::string_view message, const Fields& fields, bool colour);

// Writes one line for the event when its level is Info or above.
void emit(Level level, std::string_view target, std::string_view message, const Fields& fields = {});

// As emit, for a line that tells a measure: its kind is `reason` (the message
// without the measure), and the line with the largest `value` of a second
// stands for the lines of that second (common/log_queue.h).
void emit_measure(Level level, std::string_view target, std::string_view message, std::string_view reason,
                  std::uint64_t value);

// Whether lines carry colours, from the NO_COLOR variable as the environment
// gives it: colours are off only when it is present, valid Unicode and not
// empty.
bool colour_wanted(const std::optional<std::string>& no_color, bool valid_unicode);
// Process-wide; colours are on until the host decides otherwise.
void set_colour(bool on);

// Tests capture the lines instead of standard output (empty function restores).
void set_sink_for_testing(std::function<void(const std::string& line)> sink);

inline void info(std::string_view target, std::string_view msg, const Fields& f = {}) { emit(Level::Info, target, msg, f); }
inline void warn(std::string_view target, std::string_view msg, const Fields& f = {}) { emit(Level::Warn, target, msg, f); }
inline void error(std::string_view target, std::string_view msg, const Fields& f = {}) { emit(Level::Error, target, msg, f); }

}  // namespace common::log
