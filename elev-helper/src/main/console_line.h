// Whole lines on the standard streams. Lines on standard error go through the
// log queue (common/log_queue.h): a serving thread never waits for a stream
// nobody reads, and repeats of one kind (by default the whole line; a line
// that carries what a client sent names its reason as its kind) within a
// second are written as one line with their count. In the service role
// standard error is usually not attached; writes then fail silently, which is
// what we want. Standard output (the install commands' one line) is written
// at once.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/log_queue.h"

namespace elev {

// `value`: the measure a line of standard error tells (the largest of a
// second stands for its count).
inline void write_line(std::FILE* stream, std::string line, std::string_view kind = {},
                       common::log_queue::Follow follow = common::log_queue::Follow::within_limit,
                       std::optional<std::uint64_t> value = {}) {
  if (stream == stderr) {
    common::log_queue::post(common::log_queue::Stream::Error, std::move(line), kind, follow, value);
    return;
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace elev
