#include "common/log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "common/clock.h"
#include "common/log_queue.h"

namespace common::log {
namespace {

constexpr const char* kDim = "\x1b[2m";
constexpr const char* kReset = "\x1b[0m";

const char* level_text(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return " INFO";
    case Level::Warn: return " WARN";
    case Level::Error: return "ERROR";
  }
  return "?????";
}

const char* level_colour(Level level) {
  switch (level) {
    case Level::Trace: return "\x1b[35m";
    case Level::Debug: return "\x1b[34m";
    case Level::Info: return "\x1b[32m";
    case Level::Warn: return "\x1b[33m";
    case Level::Error: return "\x1b[31m";
  }
  return "";
}

std::string utc_timestamp(long long unix_micros) {
  using namespace std::chrono;
  sys_time<microseconds> t{microseconds{unix_micros}};
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss hms{floor<microseconds>(t - day)};
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%06lldZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()), static_cast<long long>(hms.subseconds().count()));
  return buf;
}

struct Output {
  std::mutex mu;  // one whole line at a time, whoever writes it
  std::function<void(const std::string&)> sink;
  std::atomic<bool> colour{true};
};

Output& output() {
  static Output o;
  return o;
}

// All of a line but its time: what makes two lines the same kind.
std::string after_time(Level level, std::string_view target, std::string_view message, const Fields& fields,
                       bool colour) {
  std::string line;
  auto styled = [&](std::string_view text, const char* style) {
    if (colour) line += style;
    line += text;
    if (colour) line += kReset;
  };
  styled(level_text(level), level_colour(level));
  line += ' ';
  styled(target, kDim);
  line += ": ";
  line += message;
  for (const auto& [name, value] : fields) {
    line += ' ';
    line += name;
    line += '=';
    line += value;
  }
  return line;
}

std::string time_part(long long unix_micros, bool colour) {
  if (!colour) return utc_timestamp(unix_micros);
  return kDim + utc_timestamp(unix_micros) + kReset;
}

}  // namespace

std::string format_line(long long unix_micros, Level level, std::string_view target, std::string_view message,
                        const Fields& fields, bool colour) {
  return time_part(unix_micros, colour) + ' ' + after_time(level, target, message, fields, colour);
}

bool colour_wanted(const std::optional<std::string>& no_color, bool valid_unicode) {
  return !(no_color.has_value() && valid_unicode && !no_color->empty());
}

void set_colour(bool on) { output().colour.store(on); }

namespace {

// `reason` empty: the line's kind is all of it but its time.
void emit_line(Level level, std::string_view target, std::string_view message, const Fields& fields,
               std::string_view reason, std::optional<std::uint64_t> value) {
  if (level < Level::Info) return;
  Output& out = output();
  const bool colour = out.colour.load();
  std::string body = after_time(level, target, message, fields, colour);
  std::string line = time_part(unix_now_micros(), colour) + ' ' + body;
  {
    std::lock_guard lock(out.mu);
    if (out.sink) {
      out.sink(line);
      return;
    }
  }
  const std::string kind = reason.empty() ? std::move(body) : after_time(level, target, reason, fields, colour);
  log_queue::post(log_queue::Stream::Output, std::move(line), kind, log_queue::Follow::within_limit, value);
}

}  // namespace

void emit(Level level, std::string_view target, std::string_view message, const Fields& fields) {
  emit_line(level, target, message, fields, {}, std::nullopt);
}

void emit_measure(Level level, std::string_view target, std::string_view message, std::string_view reason,
                  std::uint64_t value) {
  emit_line(level, target, message, {}, reason, value);
}

void set_sink_for_testing(std::function<void(const std::string& line)> sink) {
  Output& out = output();
  std::lock_guard lock(out.mu);
  out.sink = std::move(sink);
}

}  // namespace common::log
