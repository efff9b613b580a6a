// One child stream drained on its own thread into a capped buffer.
#pragma once

#include <chrono>
#include <future>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/process.h"

namespace actions::detail {

struct CapturedStream {
  std::string bytes;       // at most kCommandKeptBytes
  bool truncated = false;  // something had to be dropped
};

// The reader keeps reading, and dropping, past the cap until the pipe ends,
// so that the child never stalls on a full pipe. It is never joined: a
// grandchild may hold the pipe long after the run.
class OutputCapture {
 public:
  static common::Result<OutputCapture> start(platform::PipeReader pipe);
  // The stream once its reader has finished, or an empty stream if it has
  // not finished within `wait`.
  CapturedStream collect(std::chrono::milliseconds wait);

 private:
  explicit OutputCapture(std::future<CapturedStream> f) : result_(std::move(f)) {}
  std::future<CapturedStream> result_;
};

// UTF-8 with bad sequences replaced, Unicode white space trimmed, and, when
// truncated, a line feed and "…[{word} truncated at 64 KB]".
std::string captured_text(const CapturedStream& stream, std::string_view word);

}  // namespace actions::detail
